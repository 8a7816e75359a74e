#pragma once

#include <string>

#include "records/AreaStatistics.h"
#include "records/RecordChain.h"
#include "records/RecordStore.h"

enum class ReportLanguage { Chinese, English };

// A summary as lines of tab-separated fields, each ending in LF: "VERDICT\tN" per verdict,
// "reason\tN\tCODE", "board\tN\tSOURCE", "damaged\tN\t(...)" when any, "yield\tPERCENT",
// "median cycle time\tSECONDS". What panelix-cli records summary prints, and what the station
// service answers its clients.
std::string SummaryLines(const RecordSummary& summary);

// A report of statistics as one HTML page that needs nothing else: its charts are inline SVG.
// Every failing cell of the map carries data-x, data-y and data-count, every cause bar
// data-cause and data-count, so a reader (or a test) can take the figures back out.
// chains: whether the records of the period verified, and what did not (id="chains").
// areas, when given, adds the distributions of the visible area and the keys. The page reads
// in language; its ids and data attributes are the same in both.
std::string RecordReportHtml(const RecordStatistics& statistics, const RecordFilter& filter,
                             const std::string& source, const std::string& generatedUtc,
                             const ChainReport& chains, const AreaDistributions* areas = nullptr,
                             ReportLanguage language = ReportLanguage::Chinese);
