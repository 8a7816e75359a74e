/*
 * Builds a self-contained HTML test report, in Chinese or English, from precomputed record
 * statistics, plus a tab-separated text summary. RecordReportHtml writes the page head and a line
 * describing the filter, then calls the section writers in a fixed order, each appending to the
 * same string: overview, record chains, NG causes, hourly yield, cycle time, failure map and, when
 * given, the area distributions. Each writer gets a Words value that picks the Chinese or English
 * text. Ids and data- attributes are written the same in both languages, so a reader can take
 * figures out of either. The charts are inline SVG, sized in pixels from the data.
 */
#include "records/RecordReport.h"

#include <algorithm>
#include <cstdio>

#include "base/Format.h"
#include "engine/ResultDisplay.h"

namespace {

// Escapes the four characters that would end a text node or a double-quoted attribute, and every
// attribute written here is double-quoted. For example, a<b & "c" becomes a&lt;b &amp;
// &quot;c&quot;.
std::string Html(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '&':
                escaped += "&amp;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

// Formats with a fixed number of decimals, e.g. Fixed(3.14159, 3) gives "3.142".
std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// The report's words: Chinese, or English when asked for.
struct Words {
    // False selects Chinese, which RecordReportHtml uses for any language other than English.
    bool english = false;
    std::string operator()(const char* chinese, const char* inEnglish) const {
        return english ? inEnglish : chinese;
    }
};

// A verdict missing from the map shows as "0" rather than being left out, so every overview row is
// present.
std::string Count(const std::map<std::string, int64_t>& counts, const std::string& key) {
    const auto found = counts.find(key);
    return std::to_string(found == counts.end() ? 0 : found->second);
}

// Each figure's id stays the same in both languages, so a reader takes it out by id.
void Overview(const RecordStatistics& s, const Words& say, std::string& html) {
    const auto& verdicts = s.summary.byVerdict;
    html += "<h2>" + say("概况", "Overview") + "</h2><table>";
    // Sample acquisitions get a row of their own and, as their label says, are not counted in the
    // yield.
    const struct {
        const char* id;
        std::string name;
        std::string value;
    } rows[] = {
        {"Tests", say("测试数", "Tests"), std::to_string(s.total)},
        {"PASS", "PASS", Count(verdicts, "PASS")},
        {"NG", "NG", Count(verdicts, "NG")},
        {"Not measured", say("未测", "Not measured"), Count(verdicts, "NOT_MEASURED")},
        {"Sample", say("样本采集（不计入良率）", "Sample acquisitions (not in the yield)"),
         Count(verdicts, "SAMPLE")},
        {"Yield %", say("良率 %", "Yield %"), Fixed(s.summary.yieldPercent, 2)},
        {"Median cycle s", say("节拍中位数 秒", "Median cycle s"),
         Fixed(s.summary.medianCycleSeconds, 3)},
        {"Mean cycle s", say("节拍平均 秒", "Mean cycle s"), Fixed(s.cycleMean, 3)},
    };
    // The values are numbers only, so just the name and the id pass through Html.
    for (const auto& row : rows) {
        html += "<tr><th>" + Html(row.name) + "</th><td id=\"" + Html(row.id) + "\">" + row.value +
                "</td></tr>";
    }
    // The damaged row appears only when some record's verdict is none of the four known ones, so
    // its absence means zero.
    if (s.summary.damaged > 0) {
        html += "<tr><th>" +
                say("损坏的记录（判定不是 PASS、NG、NOT_MEASURED、SAMPLE 之一）",
                    "Damaged records (verdict none of PASS, NG, NOT_MEASURED, SAMPLE)") +
                "</th><td id=\"Damaged\">" + std::to_string(s.summary.damaged) + "</td></tr>";
    }
    for (const auto& [source, count] : s.summary.byBoardSource) {
        // An empty source keeps the English key "not recorded" in its data attribute in both
        // languages, while the visible name follows the language.
        const std::string name = source.empty() ? "not recorded" : source;
        const std::string shown = source.empty() ? say("未记录", "not recorded") : source;
        html += "<tr><th>" + say("测试板 ", "Board ") + Html(shown) +
                "</th><td data-board-source=\"" + Html(name) + "\">" + std::to_string(count) +
                "</td></tr>";
    }
    html += "</table>";
}

void CauseChart(const RecordStatistics& s, const Words& say, std::string& html) {
    const std::vector<std::pair<std::string, int64_t>> causes = NgCauses(s);
    html += "<h2>" + say("NG原因", "NG causes") + "</h2>";
    // most starts at 1, so an empty or all-zero list cannot divide by zero below. The largest
    // count gets a bar kBar wide and the others are in proportion: counts 8 and 2 give 360 and 90
    // pixels.
    int64_t most = 1;
    for (const auto& cause : causes) {
        most = std::max(most, cause.second);
    }
    constexpr int kRow = 22;
    constexpr int kLabel = 320;
    constexpr int kBar = 360;
    // The width covers the label column, the bar column and 60 pixels for the count. The height is
    // one 22-pixel row per cause plus 4, so no causes give an empty image 4 pixels high.
    html += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
            std::to_string(kLabel + kBar + 60) + "\" height=\"" +
            std::to_string(kRow * causes.size() + 4) + "\">";
    for (size_t i = 0; i < causes.size(); ++i) {
        const auto& [cause, count] = causes[i];
        const int y = static_cast<int>(i) * kRow + 2;
        const int width = static_cast<int>(kBar * count / most);
        // Labels are right-aligned just left of the bars. English shows the cause key itself,
        // Chinese its CauseText.
        html += "<text x=\"" + std::to_string(kLabel - 6) + "\" y=\"" + std::to_string(y + 15) +
                "\" text-anchor=\"end\">" + Html(say.english ? cause : CauseText(cause)) +
                "</text>";
        // A bar is at least 1 pixel wide so a small count stays visible. The count text after it
        // is placed from the unclamped width.
        html += "<rect data-cause=\"" + Html(cause) + "\" data-count=\"" + std::to_string(count) +
                "\" x=\"" + std::to_string(kLabel) + "\" y=\"" + std::to_string(y) + "\" width=\"" +
                std::to_string(std::max(1, width)) + "\" height=\"" + std::to_string(kRow - 6) +
                "\" fill=\"#c23030\"/>";
        html += "<text x=\"" + std::to_string(kLabel + width + 4) + "\" y=\"" +
                std::to_string(y + 15) + "\">" + std::to_string(count) + "</text>";
    }
    html += "</svg><p class=\"note\">" +
            say("按原因统计的测试数；一个测试有两类超限节点时两类各计一次。",
                "Tests by cause; a test with failing nodes of two kinds counts under both.") +
            "</p>";
}

void HourlyChart(const RecordStatistics& s, const Words& say, std::string& html) {
    html += "<h2>" + say("每小时良率（UTC）", "Yield per hour (UTC)") + "</h2>";
    if (s.hourly.empty()) {
        html += "<p>" + say("没有已测的测试。", "No measured tests.") + "</p>";
        return;
    }
    constexpr int kLeft = 40;
    constexpr int kTop = 10;
    constexpr int kHeight = 200;
    // Pixels per hour: 900 shared among the hours, kept between 8 and 60. For example, 24 hours
    // give 37 and a width of 40 + 888 + 20 = 948, 5 hours give 60, and 200 hours give 8.
    const int step = std::max(8, std::min(60, 900 / static_cast<int>(s.hourly.size())));
    const int width = kLeft + step * static_cast<int>(s.hourly.size()) + 20;
    html += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) +
            "\" height=\"" + std::to_string(kTop + kHeight + 40) + "\">";
    // Gridlines are drawn at 0, 25, 50, 75 and 100 percent; the scale runs from y = 210 for 0 % up
    // to y = 10 for 100 %.
    for (int percent = 0; percent <= 100; percent += 25) {
        const int y = kTop + kHeight - kHeight * percent / 100;
        html += "<line x1=\"" + std::to_string(kLeft) + "\" x2=\"" + std::to_string(width) +
                "\" y1=\"" + std::to_string(y) + "\" y2=\"" + std::to_string(y) +
                "\" stroke=\"#ddd\"/><text x=\"" + std::to_string(kLeft - 4) + "\" y=\"" +
                std::to_string(y + 4) + "\" text-anchor=\"end\">" + std::to_string(percent) +
                "</text>";
    }
    std::string points;
    for (size_t i = 0; i < s.hourly.size(); ++i) {
        const HourYield& hour = s.hourly[i];
        const int x = kLeft + step * static_cast<int>(i) + step / 2;
        // The yield uses the same scale, e.g. 95 % gives y = 210 − 190 = 20.0; x is the middle of
        // the hour's slot.
        const std::string y = Fixed(kTop + kHeight - kHeight * hour.yieldPercent / 100.0, 1);
        points += std::to_string(x) + "," + y + " ";
        html += "<circle data-hour=\"" + Html(hour.hour) + "\" data-pass=\"" +
                std::to_string(hour.pass) + "\" data-ng=\"" + std::to_string(hour.ng) + "\" cx=\"" +
                std::to_string(x) + "\" cy=\"" + y + "\" r=\"3\" fill=\"#2b6cb0\"><title>" +
                Html(hour.hour) + ":00 " + Fixed(hour.yieldPercent, 1) + "% (" +
                std::to_string(hour.pass) + " PASS, " + std::to_string(hour.ng) +
                " NG)</title></circle>";
        // Every (hours / 12)-th point is labelled, and at least every point: 24 hours label every
        // second point, 36 every third, and fewer than 24 label all.
        if (i % std::max<size_t>(1, s.hourly.size() / 12) == 0) {
            html += "<text x=\"" + std::to_string(x) + "\" y=\"" +
                    std::to_string(kTop + kHeight + 16) + "\" text-anchor=\"middle\">" +
                    Html(hour.hour.substr(std::min<size_t>(hour.hour.size(), 5))) + "</text>";
        }
    }
    // The line is drawn after the circles, so it lies on top of them.
    html += "<polyline points=\"" + points + "\" fill=\"none\" stroke=\"#2b6cb0\"/></svg>";
}

void CycleChart(const RecordStatistics& s, const Words& say, std::string& html) {
    html += "<h2>" + say("节拍时间", "Cycle time") + "</h2>";
    if (s.cycleHistogram.empty()) {
        html += "<p>" + say("没有已测的测试。", "No measured tests.") + "</p>";
        return;
    }
    constexpr int kLeft = 10;
    constexpr int kHeight = 160;
    constexpr int kBin = 30;
    // Bar heights are scaled to the fullest bin, which reaches kHeight; most starts at 1 so there
    // is no division by zero.
    int64_t most = 1;
    for (const int64_t count : s.cycleHistogram) {
        most = std::max(most, count);
    }
    const int width = kLeft + kBin * static_cast<int>(s.cycleHistogram.size()) + 10;
    html += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) +
            "\" height=\"" + std::to_string(kHeight + 40) + "\">";
    for (size_t i = 0; i < s.cycleHistogram.size(); ++i) {
        const int64_t count = s.cycleHistogram[i];
        // For example, most 40 and a bin of 10 give 40 pixels, drawn from y = 160 − 40 + 5 = 125
        // down to the baseline at 165.
        const int height = static_cast<int>(kHeight * count / most);
        // Bin i starts at cycleMin + i × cycleBinSeconds and ends where the next bin starts, as
        // its tooltip shows.
        const double from = s.cycleMin + s.cycleBinSeconds * static_cast<double>(i);
        const int x = kLeft + kBin * static_cast<int>(i);
        html += "<rect data-bin=\"" + std::to_string(i) + "\" data-count=\"" +
                std::to_string(count) + "\" x=\"" + std::to_string(x) + "\" y=\"" +
                std::to_string(kHeight - height + 5) + "\" width=\"" + std::to_string(kBin - 2) +
                "\" height=\"" + std::to_string(height) + "\" fill=\"#4a8a4a\"><title>" +
                Fixed(from, 3) + "–" + Fixed(from + s.cycleBinSeconds, 3) +
                " s: " + std::to_string(count) + "</title></rect>";
    }
    // Only the two ends of the axis are labelled, with the shortest and longest cycle times.
    html += "<text x=\"" + std::to_string(kLeft) + "\" y=\"" + std::to_string(kHeight + 22) +
            "\">" + Fixed(s.cycleMin, 2) + " s</text><text x=\"" + std::to_string(width - 10) +
            "\" y=\"" + std::to_string(kHeight + 22) + "\" text-anchor=\"end\">" +
            Fixed(s.cycleMax, 2) + " s</text></svg>";
}

void FailureMapSection(const RecordStatistics& s, const Words& say, std::string& html) {
    html += "<h2>" + say("不良分布图", "Failure map") + "</h2>";
    constexpr int kCell = 11;
    constexpr int kLeft = 40;
    constexpr int kTop = 30;
    constexpr int kMark = 5;  // the pin-fault strip along the top and left edges
    const int64_t most = s.failureMap.MostFailures();
    // The 130 pixels right of the grid hold the legend.
    const int width = kLeft + kCell * kMatrixXChannels + 130;
    html += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) +
            "\" height=\"" + std::to_string(kTop + kCell * kMatrixYChannels + 10) + "\">";
    // One rectangle in the never-failed colour covers the whole grid, so only nodes that failed
    // need cells of their own.
    html += "<rect x=\"" + std::to_string(kLeft) + "\" y=\"" + std::to_string(kTop) +
            "\" width=\"" + std::to_string(kCell * kMatrixXChannels) + "\" height=\"" +
            std::to_string(kCell * kMatrixYChannels) + "\" fill=\"" +
            HexColour(kNeverFailedColour) + "\" stroke=\"#ccc\"/>";
    // Channels are labelled every fourth column and row, set back two strip widths so the labels
    // clear the pin-fault marks.
    for (int x = 0; x < kMatrixXChannels; x += 4) {
        html += "<text x=\"" + std::to_string(kLeft + kCell * x + kCell / 2) + "\" y=\"" +
                std::to_string(kTop - 2 * kMark) + "\" text-anchor=\"middle\">X" +
                std::to_string(x) + "</text>";
    }
    for (int y = 0; y < kMatrixYChannels; y += 4) {
        html += "<text x=\"" + std::to_string(kLeft - 2 * kMark) + "\" y=\"" +
                std::to_string(kTop + kCell * y + kCell - 2) + "\" text-anchor=\"end\">Y" +
                std::to_string(y) + "</text>";
    }
    // axis: "x" or "y"
    const auto pinMark = [&](const std::string& axis, size_t channel, int64_t count, int x, int y,
                             int width, int height) {
        // A channel without pin faults draws nothing.
        if (count == 0) {
            return;
        }
        const std::string name = (axis == "x" ? "X" : "Y") + std::to_string(channel);
        html += "<rect data-pin-" + axis + "=\"" + std::to_string(channel) + "\" data-count=\"" +
                std::to_string(count) + "\" x=\"" + std::to_string(x) + "\" y=\"" +
                std::to_string(y) + "\" width=\"" + std::to_string(width) + "\" height=\"" +
                std::to_string(height) + "\" fill=\"" + HexColour(kPinFaultText) + "\"><title>" +
                name + say("：引脚故障 ", ": pin fault in ") + std::to_string(count) +
                say(" 次", " tests") + "</title></rect>";
    };
    // X marks sit in a 5-pixel strip just above the grid and Y marks in one just left of it, each
    // one cell long.
    for (size_t x = 0; x < s.failureMap.pinFaultX.size(); ++x) {
        pinMark("x", x, s.failureMap.pinFaultX[x], kLeft + kCell * static_cast<int>(x),
                kTop - kMark - 1, kCell, kMark);
    }
    for (size_t y = 0; y < s.failureMap.pinFaultY.size(); ++y) {
        pinMark("y", y, s.failureMap.pinFaultY[y], kLeft - kMark - 1,
                kTop + kCell * static_cast<int>(y), kMark, kCell);
    }
    for (const NodeFailureCount& cell : s.failureMap.nodes) {
        // share is the node's count over most, from MostFailures, and picks the node's HeatColour.
        const double share = static_cast<double>(cell.count) / static_cast<double>(most);
        html += "<rect data-x=\"" + std::to_string(cell.x) + "\" data-y=\"" +
                std::to_string(cell.y) + "\" data-count=\"" + std::to_string(cell.count) +
                "\" x=\"" + std::to_string(kLeft + kCell * cell.x) + "\" y=\"" +
                std::to_string(kTop + kCell * cell.y) + "\" width=\"" + std::to_string(kCell) +
                "\" height=\"" + std::to_string(kCell) + "\" fill=\"" +
                HexColour(HeatColour(share)) + "\"><title>X" + std::to_string(cell.x) + " Y" +
                std::to_string(cell.y) + (cell.key ? say("（按键区）", " (key)") : "") +
                say("：超出范围 ", ": out of limits ") + std::to_string(cell.count) +
                say(" 次，值 ", " times, values ") + std::to_string(cell.minValue) + ".." +
                std::to_string(cell.maxValue) + say("，范围 ", ", limits ") +
                std::to_string(cell.low) + ".." + std::to_string(cell.high) + "</title></rect>";
    }
    // The legend: the colour of a cell against how often its node failed, then 0 and the
    // pin-fault mark.
    const int legendX = kLeft + kCell * kMatrixXChannels + 20;
    int legendY = kTop;
    // Each legend row moves legendY down 18 pixels, so the rows stack in call order.
    const auto legendRow = [&](const std::string& fill, const std::string& text) {
        html += "<rect x=\"" + std::to_string(legendX) + "\" y=\"" + std::to_string(legendY) +
                "\" width=\"14\" height=\"14\" fill=\"" + fill + "\" stroke=\"#ccc\"/><text x=\"" +
                std::to_string(legendX + 20) + "\" y=\"" + std::to_string(legendY + 11) + "\">" +
                text + "</text>";
        legendY += 18;
    };
    // FailureLegendSteps gets the same most, so the legend's counts match the scale the cells were
    // coloured by.
    for (const LegendStep& step : FailureLegendSteps(most)) {
        legendRow(HexColour(HeatColour(step.share)), "≤ " + std::to_string(step.count));
    }
    legendRow(HexColour(kNeverFailedColour), "0");
    legendRow(HexColour(kPinFaultText), say("引脚故障", "pin fault"));
    html += "</svg>";

    std::vector<NodeFailureCount> worst = s.failureMap.nodes;
    // stable_sort keeps nodes of equal count in map order, so the same data gives the same table.
    // Only the 20 highest are listed.
    std::stable_sort(worst.begin(), worst.end(),
                     [](const auto& a, const auto& b) { return a.count > b.count; });
    worst.resize(std::min<size_t>(worst.size(), 20));
    // With no failing node, the grid and legend are still drawn and a sentence replaces the table.
    if (worst.empty()) {
        html += "<p>" + say("没有超出范围的节点。", "No node was out of its limits.") + "</p>";
        return;
    }
    html +=
        say("<table><tr><th>节点</th><th>区域</th><th>超出范围次数</th><th>最小值</th>"
            "<th>最大值</th><th>范围</th></tr>",
            "<table><tr><th>Node</th><th>Area</th><th>Out of limits</th><th>Min</th>"
            "<th>Max</th><th>Limits</th></tr>");
    for (const NodeFailureCount& cell : worst) {
        html += "<tr><td>X" + std::to_string(cell.x) + " Y" + std::to_string(cell.y) + "</td><td>" +
                (cell.key ? say("按键区", "key") : say("可视区", "visible area")) + "</td><td>" +
                std::to_string(cell.count) + "</td><td>" + std::to_string(cell.minValue) +
                "</td><td>" + std::to_string(cell.maxValue) + "</td><td>" +
                std::to_string(cell.low) + ".." + std::to_string(cell.high) + "</td></tr>";
    }
    html += "</table>";
}

void Areas(const AreaDistributions& areas, const Words& say, std::string& html) {
    html += "<h2>" + say("最新 ", "Areas over the newest ") + std::to_string(areas.tests) +
            say(" 个已测测试的各区域分布", " measured tests") + "</h2>" +
            say("<table><tr><th>区域</th><th>值数</th><th>最小值</th><th>平均值</th><th>最大值</th>"
                "<th>标准差</th><th>范围</th><th>Cpk</th><th>余量最小的节点（值，余量）</th></tr>",
                "<table><tr><th>Area</th><th>Values</th><th>Min</th><th>Mean</th><th>Max</th>"
                "<th>Std dev</th><th>Limits</th><th>Cpk</th><th>Nodes of least margin (value, "
                "margin)</th></tr>");
    // The two areas come in a fixed order. name is the English key written to data-area in both
    // languages, while the shown name is chosen by comparing the pointer with &areas.keys.
    for (const auto& [name, area] :
         {std::pair<const char*, const AreaDistribution*>{"visible area", &areas.visibleArea},
          {"key", &areas.keys}}) {
        const std::string shown =
            area == &areas.keys ? say("按键区", "key") : say("可视区", "visible area");
        std::string worst;
        // Nodes of least margin are joined with "; ", each given as X, Y and value, with the
        // margin in parentheses.
        for (const NodeMargin& node : area->worst) {
            worst += (worst.empty() ? "" : "; ") + std::string("X") + std::to_string(node.x) +
                     " Y" + std::to_string(node.y) + " " + std::to_string(node.value) + " (" +
                     std::to_string(node.margin) + ")";
        }
        // The mean and standard deviation get one decimal and Cpk gets two.
        html += std::string("<tr data-area=\"") + name + "\"><td>" + shown + "</td><td>" +
                std::to_string(area->values) + "</td><td>" + std::to_string(area->min) +
                "</td><td>" + Fixed(area->mean, 1) + "</td><td>" + std::to_string(area->max) +
                "</td><td>" + Fixed(area->stddev, 1) + "</td><td>" + std::to_string(area->low) +
                ".." + std::to_string(area->high) + "</td><td>" + Fixed(area->cpk, 2) +
                "</td><td>" + worst + "</td></tr>";
    }
    html += "</table>";
}

void Chains(const ChainReport& chains, const Words& say, std::string& html) {
    // Enough to find the tampering by; the rest by panelix-cli records verify.
    constexpr size_t kListed = 200;
    // The chain summary goes in a paragraph with id chains in both languages; English uses
    // ChainReportLine, Chinese ChainReportText.
    html += "<h2>" + say("记录链", "Record chains") + "</h2><p id=\"chains\">" +
            Html(say.english ? ChainReportLine(chains) : ChainReportText(chains)) + "</p>";
    // No table is written when the chains gave no findings.
    if (chains.findings.empty()) {
        return;
    }
    html += say("<table><tr><th>问题</th><th>工位</th><th>记录</th></tr>",
                "<table><tr><th>Finding</th><th>Station</th><th>Record</th></tr>");
    // With 250 findings, the first 200 are listed and a note counts the other 50.
    for (size_t i = 0; i < chains.findings.size() && i < kListed; ++i) {
        const ChainFinding& finding = chains.findings[i];
        const std::string_view name =
            say.english ? ChainFindingName(finding.kind) : ChainFindingText(finding.kind);
        html += "<tr><td>" + Html(std::string(name)) + "</td><td>" + Html(finding.station) +
                "</td><td>" + Html(finding.recordId) + "</td></tr>";
    }
    html += "</table>";
    if (chains.findings.size() > kListed) {
        // The English note starts with the number, while the Chinese one puts a word before it,
        // hence the empty English text.
        html += "<p class=\"note\">" + say("另有 ", "") +
                std::to_string(chains.findings.size() - kListed) +
                say(" 处：panelix-cli records verify 列出全部。",
                    " more: panelix-cli records verify lists them all.") +
                "</p>";
    }
}

}  // namespace

std::string RecordReportHtml(const RecordStatistics& statistics, const RecordFilter& filter,
                             const std::string& source, const std::string& generatedUtc,
                             const ChainReport& chains, const AreaDistributions* areas,
                             ReportLanguage language) {
    // Only ReportLanguage::English selects English; any other value gives Chinese.
    const Words say{language == ReportLanguage::English};
    // The page carries its own styles inline, so it needs no other file.
    std::string html = "<!DOCTYPE html>\n<html lang=\"" + say("zh-CN", "en") +
                       "\"><head><meta charset=\"utf-8\"><title>" +
                       say("Panelix 测试报告", "Panelix test report") +
                       "</title>"
                       "<style>body{font-family:sans-serif;margin:24px;color:#222}"
                       "table{border-collapse:collapse;margin:8px 0}th,td{border:1px solid "
                       "#ccc;padding:3px 8px;text-align:left}svg{display:block;margin:8px "
                       "0;font-size:11px}.note{color:#666;font-size:12px}</style></head><body>\n"
                       "<h1>" +
                       say("测试报告", "Test report") + "</h1><p>";
    // In the filter line, an empty since or until reads as the first or last record, and the
    // configuration and station are named only when set.
    if (say.english) {
        html += "Records of " + Html(source) + ", from " +
                Html(filter.since.empty() ? "the first" : filter.since) + " until " +
                Html(filter.until.empty() ? "the last" : filter.until) +
                (filter.configName.empty() ? "" : ", configuration " + Html(filter.configName)) +
                (filter.station.empty() ? "" : ", station " + Html(filter.station)) + ". Made " +
                Html(generatedUtc) + ".";
    } else {
        html += "记录来源 " + Html(source) + "，从 " +
                Html(filter.since.empty() ? "第一条" : filter.since) + " 到 " +
                Html(filter.until.empty() ? "最后一条" : filter.until) +
                (filter.configName.empty() ? "" : "，配置 " + Html(filter.configName)) +
                (filter.station.empty() ? "" : "，工位 " + Html(filter.station)) +
                "（时间为 UTC）。生成于 " + Html(generatedUtc) + "。";
    }
    html += "</p>\n";
    // Sections are written in this order, with areas only when the pointer is not null.
    Overview(statistics, say, html);
    Chains(chains, say, html);
    CauseChart(statistics, say, html);
    HourlyChart(statistics, say, html);
    CycleChart(statistics, say, html);
    FailureMapSection(statistics, say, html);
    if (areas != nullptr) {
        Areas(*areas, say, html);
    }
    html += "\n</body></html>\n";
    return html;
}

// Plain text with one tab-separated line per item. The verdicts come first as verdict and count,
// e.g. "PASS\t120", in the map's key order. Reason and board lines start with their tag, then the
// count, then the name.
std::string SummaryLines(const RecordSummary& summary) {
    std::string text;
    for (const auto& [verdict, count] : summary.byVerdict) {
        text += verdict + "\t" + std::to_string(count) + "\n";
    }
    for (const auto& [reason, count] : summary.byReason) {
        text += "reason\t" + std::to_string(count) + "\t" + reason + "\n";
    }
    for (const auto& [source, count] : summary.byBoardSource) {
        text += "board\t" + std::to_string(count) + "\t" +
                (source.empty() ? std::string("not recorded") : source) + "\n";
    }
    // As in the HTML, the damaged line is written only for a count above zero.
    if (summary.damaged > 0) {
        text += "damaged\t" + std::to_string(summary.damaged) +
                "\t(a verdict that is none of PASS, NG, NOT_MEASURED, SAMPLE)\n";
    }
    // The yield gets two decimals and the median cycle time three.
    text += "yield\t" + FormatFixed(summary.yieldPercent, 2) + "\n";
    text += "median cycle time\t" + FormatFixed(summary.medianCycleSeconds, 3) + "\n";
    return text;
}
