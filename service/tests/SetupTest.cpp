/*
 * Checks station setup: parsing station.ini text, reading the file with its size and kind checks,
 * and telling whether a records URL carries a password. It also checks CheckServiceFiles, which
 * returns one line per problem in the owner, mode or kind of the service's files and folders.
 * StationFolders builds a station's layout under a temporary folder with fixed modes, and each
 * case changes one thing in it. The test's own uid and gid serve as both root and the service, and
 * a case plays another account by adding 1 to one of them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "service/setup/ServiceFiles.h"
#include "service/setup/StationSettings.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Used only as the file name that errors must begin with; ParseStationSettings is given the text
// directly.
const std::string kFile = "/etc/panelix/station.ini";

// Concatenates piece times times; Repeat("x", 3) is "xxx", and a piece of several bytes such as
// one CJK character repeats all its bytes.
std::string Repeat(std::string_view piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

// One settings text that must be accepted, together with the values it must produce.
struct GoodSettings {
    const char* name;
    std::string text;
    StationSettings wanted;
};

// An empty file or a bare section gives the defaults: an empty name, board "usb" and an empty
// records URL. Comments, blanks, CR LF line ends, a byte order mark and spaces around names and
// values are all allowed.
TEST(StationSettings, ReadsWhatTheFormatAllows) {
    // 64 characters of three bytes each, so 192 bytes: the name limit counts characters, while 65
    // one-byte characters are refused below.
    const std::string sixtyFour = Repeat("线", 64);
    const GoodSettings cases[] = {
        {"empty file: the defaults", "", {"", "usb", ""}},
        {"section without keys", "[Station]\n", {"", "usb", ""}},
        {"every key, comments, blanks, CR LF, a byte order mark",
         "\xEF\xBB\xBF; root's settings\r\n# another comment\r\n\r\n  [ Station ]  \r\n"
         "Name = Line 3 east \r\n\tBoard=tcp:board.local:65535\r\n"
         "RecordsUrl=postgresql://station@db/panelix?sslmode=require\r\n",
         {"Line 3 east", "tcp:board.local:65535",
          "postgresql://station@db/panelix?sslmode=require"}},
        {"64 characters of a name, an IPv6 board, postgres://",
         "[Station]\nName=" + sixtyFour + "\nBoard=tcp:[::1]:1\nRecordsUrl=postgres://db\n",
         {sixtyFour, "tcp:[::1]:1", "postgres://db"}},
        {"an empty RecordsUrl, no line end at the end",
         "[Station]\nRecordsUrl=\nBoard=usb",
         {"", "usb", ""}},
    };
    for (const GoodSettings& c : cases) {
        SCOPED_TRACE(c.name);
        // Every field starts as "before", so a default that is never written shows up as a
        // failure.
        StationSettings read{"before", "before", "before"};
        std::string error;
        ASSERT_TRUE(ParseStationSettings(c.text, kFile, read, error)) << error;
        EXPECT_EQ(read.stationName, c.wanted.stationName);
        EXPECT_EQ(read.boardSource, c.wanted.boardSource);
        EXPECT_EQ(read.recordsUrl, c.wanted.recordsUrl);
    }
}

// One settings text that must be refused, with the line the error must name.
struct BadSettings {
    const char* name;
    std::string text;
    int line;
    const char* reason;  // a part of the error after its "file, line N: "
};

// Each refusal must start with the file and line number, name the reason, and leave the settings
// unchanged.
TEST(StationSettings, RefusesAnythingElseNamingTheLine) {
    // Key and section names are case-sensitive, Board accepts only its listed forms with a port
    // from 1 to 65535, and any control character or text that is not UTF-8 is refused, even inside
    // a comment.
    const BadSettings cases[] = {
        {"unknown section", "[Station]\n[Records]\n", 2, "unknown section [Records]"},
        {"section twice", "[Station]\nName=a\n[Station]\n", 3, "[Station] a second time"},
        {"section without ]", "; c\n[Station\n", 2, "end in \"]\""},
        {"key before the section", "Name=a\n[Station]\n", 1, "before [Station]"},
        {"unknown key", "[Station]\nBoard=usb\nSerial=1\n", 3, "unknown key \"Serial\""},
        {"a key's name in another case", "[Station]\nname=a\n", 2, "unknown key \"name\""},
        {"key twice", "[Station]\nName=a\n\nName=b\n", 4, "Name a second time"},
        {"line without =", "[Station]\nBoard usb\n", 2, "neither a section"},
        {"simulated board", "[Station]\nBoard=sim\n", 2, "simulated board"},
        {"board in capitals", "[Station]\nBoard=USB\n", 2, "Board=USB is unknown"},
        {"port 0", "[Station]\nBoard=tcp:host:0\n", 2, "no board address"},
        {"port past 65535", "[Station]\nBoard=tcp:host:65536\n", 2, "no board address"},
        {"no port", "[Station]\nBoard=tcp:host\n", 2, "no board address"},
        {"no host", "[Station]\nBoard=tcp::7000\n", 2, "no board address"},
        {"empty name", "[Station]\nName=  \n", 2, "Name is empty"},
        {"65 characters", "[Station]\nName=" + Repeat("x", 65) + "\n", 2, "65 characters"},
        {"C1 control in the name",
         "[Station]\nName=a\xC2\x85"
         "b\n",
         2, "U+0085"},
        {"NUL", "[Station]\nName=a\0b\n"s, 2, "control character (0x00)"},
        {"lone CR", "[Station]\nName=a\rb\n", 2, "control character (0x0D)"},
        {"control in a comment", "; \x1B[31m\n[Station]\n", 1, "control character (0x1B)"},
        {"invalid byte", "[Station]\n; ok\nName=\xFF\n", 3, "not UTF-8"},
        {"overlong form", "[Station]\nName=\xC0\xAF\n", 2, "not UTF-8"},
        {"surrogate", "[Station]\nName=\xED\xA0\x80\n", 2, "not UTF-8"},
        {"cut character", "[Station]\nName=\xE7\xBA\n", 2, "not UTF-8"},
        {"another database", "[Station]\nRecordsUrl=mysql://db/records\n", 2, "postgresql://"},
        {"URL with a blank", "[Station]\nRecordsUrl=postgresql://db/a b\n", 2, "blank"},
    };
    for (const BadSettings& c : cases) {
        SCOPED_TRACE(c.name);
        StationSettings read{"before", "before", "before"};
        std::string error;
        ASSERT_FALSE(ParseStationSettings(c.text, kFile, read, error));
        EXPECT_TRUE(error.starts_with(kFile + ", line " + std::to_string(c.line) + ": ")) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // Only these two fields are checked as untouched; recordsUrl is not compared.
        EXPECT_EQ(read.stationName, "before");
        EXPECT_EQ(read.boardSource, "before");
    }
}

// ReadStationSettings adds file checks to the parsing: 50000 bytes of padding pass, while 65546
// bytes, just over 64 KiB, are refused. A missing path, a folder or a FIFO are refused too, each
// with the path named in the error.
TEST(StationSettings, RefusesFilesThatAreNoSettingsNamingThem) {
    TempFolder folder;
    const fs::path good = folder.path() / "station.ini";
    // 5000 lines of 10 bytes plus the header make about 50 KB, still under 64 KiB.
    WriteBytes(good, "[Station]\nName=Line 3\n" + Repeat("; padding\n", 5000));
    StationSettings read;
    std::string error;
    ASSERT_TRUE(ReadStationSettings(good, read, error)) << error;
    EXPECT_EQ(read.stationName, "Line 3");

    const fs::path large = folder.path() / "large.ini";
    // "[Station]\n" plus 65536 semicolons is 65546 bytes, ten past 64 KiB.
    WriteBytes(large, "[Station]\n" + Repeat(";", 64 * 1024));
    const fs::path fifo = folder.path() / "fifo.ini";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        fs::path file;
        const char* reason;
    } cases[] = {
        {folder.path() / "missing.ini", "cannot read"},
        {folder.path(), "cannot read"},
        {large, "larger than 64 KiB"},
        {fifo, "not a plain file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string());
        // Reset before each case, since a refusal must leave the name as it was.
        read.stationName = "before";
        ASSERT_FALSE(ReadStationSettings(c.file, read, error));
        EXPECT_NE(error.find(c.file.string()), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(read.stationName, "before");
    }
}

// A password is either a colon in the userinfo before @, even with nothing after it, or a
// password= query parameter. An @ and a colon inside the query, or a passfile parameter, do not
// count.
TEST(StationSettings, TellsARecordsUrlThatCarriesAPassword) {
    const struct {
        const char* url;
        bool password;
    } cases[] = {
        {"postgresql://station:secret@db/panelix", true},
        {"postgres://station:@db", true},
        {"postgresql://db/panelix?sslmode=require&password=secret", true},
        {"postgresql://station@db:5432/panelix", false},
        {"postgresql://db:5432/panelix?user=a@b:c", false},
        {"postgresql://db/panelix?passfile=/etc/panelix/pgpass", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RecordsUrlHasPassword(c.url), c.password) << c.url;
    }
}

// A station's layout below a temporary folder, every mode set as on a station so that the
// test's umask plays no part; the test's own account stands for root and for the service.
struct StationFolders {
    // Builds the layout as installed: folders 0755 from the base down, the state folder 0700 and
    // the settings file 0640, holding a name but no password.
    StationFolders() {
        layout.stateFolder = folder.path() / "var/lib/panelix";
        layout.settingsFile = folder.path() / "etc/panelix/station.ini";
        layout.anchorFolder = folder.path() / "etc/panelix/anchor";
        fs::create_directories(layout.stateFolder);
        fs::create_directories(layout.anchorFolder);
        WriteBytes(layout.settingsFile, "[Station]\nName=Line 3\n");
        // The empty path is the temporary base itself, so every folder above the settings and
        // anchor gets a fixed mode.
        for (const char* each :
             {"", "var", "var/lib", "etc", "etc/panelix", "etc/panelix/anchor"}) {
            Chmod(folder.path() / each, 0755);
        }
        Chmod(layout.stateFolder, 0700);
        Chmod(layout.settingsFile, 0640);
    }

    // Static so tests can use it without a StationFolders. ASSERT_EQ needs a function returning
    // void, and a failed chmod returns only from this helper.
    static void Chmod(const fs::path& path, mode_t mode) {
        ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
    }

    TempFolder folder;
    ServiceLayout layout;
};

// The test account's ids play both root and the service; cases add 1 to one of them to act as
// another account.
const uint32_t kUid = getuid();
const uint32_t kGid = getgid();

// Joins the problem lines with newlines, so an empty list becomes "" and a failure prints every
// line.
std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

// Each case changes the installed layout in a way that is still allowed, and CheckServiceFiles
// must report no problem. The arguments are the layout, the service's uid and gid, and root's uid.
TEST(ServiceFiles, AStationsLayoutPasses) {
    auto Chmod = StationFolders::Chmod;
    const struct {
        const char* name;
        std::function<void(const fs::path& base, ServiceLayout& layout)> change;
    } cases[] = {
        {"as installed", [](const fs::path&, ServiceLayout&) {}},
        {"state folder open to the service's group",
         [&](const fs::path&, ServiceLayout& layout) { Chmod(layout.stateFolder, 0750); }},
        {"settings without a password readable by all",
         [&](const fs::path&, ServiceLayout& layout) { Chmod(layout.settingsFile, 0644); }},
        {"a password in settings only root and the service's group read",
         [&](const fs::path&, ServiceLayout& layout) {
             // A password in settings at 0640 passes because only root and the service's group can
             // read it.
             WriteBytes(layout.settingsFile, "[Station]\nRecordsUrl=postgresql://s:pw@db\n");
         }},
        {"a sticky shared folder above",
         [&](const fs::path& base, ServiceLayout&) { Chmod(base / "var", 01777); }},
        {"no anchor folder yet",
         [&](const fs::path&, ServiceLayout& layout) { fs::remove(layout.anchorFolder); }},
        {"paths with a trailing slash and a dot",
         [&](const fs::path& base, ServiceLayout& layout) {
             // Trailing slashes and a ./ component must name the same paths as the plain layout.
             layout.stateFolder += "/";
             layout.anchorFolder = base / "etc/panelix/./anchor/";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StationFolders station;
        c.change(station.folder.path(), station.layout);
        EXPECT_EQ(Lines(CheckServiceFiles(station.layout, kUid, kGid, kUid)), "");
    }
}

// Each case on a layout of its own; a line names the case's path with the problem first in
// says, and also says the rest (what it found and what it wants).
TEST(ServiceFiles, NamesEveryWrongOwnerModeAndKind) {
    // Paths relative to the base are joined to each station's own temporary folder when the case
    // runs.
    auto Chmod = StationFolders::Chmod;
    const fs::path state = "var/lib/panelix";
    const fs::path settings = "etc/panelix/station.ini";
    const fs::path anchor = "etc/panelix/anchor";
    // How a problem line names the owner it found: the test's own uid.
    const std::string me = "owner uid " + std::to_string(kUid);
    const std::string password = "[Station]\nRecordsUrl=postgresql://s:pw@db\n";
    // change spoils the fresh layout, the three ids stand in for the service and root, and says
    // lists words the problem line for path must contain, the first of them used to find that
    // line.
    const struct {
        const char* name;
        std::function<void(const fs::path& base)> change;
        uint32_t serviceUid;
        uint32_t serviceGid;
        uint32_t rootUid;
        fs::path path;
        std::vector<std::string> says;
    } cases[] = {
        {"group-writable settings",
         [&](const fs::path& base) { Chmod(base / settings, 0660); },
         kUid,
         kGid,
         kUid,
         settings,
         {"writable by other accounts", "mode 0660", "wanted"}},
        {"world-readable state folder",
         [&](const fs::path& base) { Chmod(base / state, 0705); },
         kUid,
         kGid,
         kUid,
         state,
         {"open to other accounts", "mode 0705", "wanted", "0700"}},
        {"state folder open to a group not the service's",
         [&](const fs::path& base) { Chmod(base / state, 0750); },
         kUid,
         kGid + 1,
         kUid,
         state,
         {"open to other accounts", "mode 0750"}},
        {"a link instead of the state folder",
         [&](const fs::path& base) {
             fs::rename(base / state, base / "elsewhere");
             fs::create_directory_symlink(base / "elsewhere", base / state);
         },
         kUid,
         kGid,
         kUid,
         state,
         {"is a symbolic link", "wanted a folder"}},
        {"state folder of another account",
         [](const fs::path&) {},
         kUid + 1,
         kGid,
         kUid,
         state,
         {"belongs to another account", me,
          "wanted a folder owned by uid " + std::to_string(kUid + 1)}},
        {"settings not root's",
         [](const fs::path&) {},
         kUid,
         kGid,
         kUid + 1,
         settings,
         {"belongs to another account", me}},
        {"world-readable settings holding a password",
         [&](const fs::path& base) {
             WriteBytes(base / settings, password);
             Chmod(base / settings, 0644);
         },
         kUid,
         kGid,
         kUid,
         settings,
         {"holds a password", "mode 0644"}},
        {"a password readable by a group not the service's",
         [&](const fs::path& base) { WriteBytes(base / settings, password); },
         kUid,
         kGid + 1,
         kUid,
         settings,
         {"holds a password", "mode 0640"}},
        {"settings the service cannot read",
         [&](const fs::path& base) { Chmod(base / settings, 0600); },
         kUid,
         kGid,
         kUid,
         settings,
         {"cannot be read by the service", "mode 0600"}},
        {"settings missing",
         [&](const fs::path& base) { fs::remove(base / settings); },
         kUid,
         kGid,
         kUid,
         settings,
         {"is missing", "wanted a plain file"}},
        {"group-writable folder above the settings",
         [&](const fs::path& base) { Chmod(base / "etc", 0775); },
         kUid,
         kGid,
         kUid,
         "etc",
         {"writable by other accounts", "mode 0775", "unless sticky"}},
        {"world-writable anchor folder",
         [&](const fs::path& base) { Chmod(base / anchor, 0757); },
         kUid,
         kGid,
         kUid,
         anchor,
         {"writable by other accounts", "mode 0757"}},
        {"a file as the anchor folder",
         [&](const fs::path& base) {
             fs::remove(base / anchor);
             WriteBytes(base / anchor, "");
         },
         kUid,
         kGid,
         kUid,
         anchor,
         {"is a plain file"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh layout for each case, so one case's change cannot affect another.
        StationFolders station;
        c.change(station.folder.path());
        const std::vector<std::string> lines =
            CheckServiceFiles(station.layout, c.serviceUid, c.serviceGid, c.rootUid);
        // Problem lines start with the full path, so the expected path is joined to this case's
        // base.
        const std::string path = (station.folder.path() / c.path).string();
        // Finds the line that starts with the path and a space and contains the first expected
        // words, since one layout can give several lines.
        const auto named = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.starts_with(path + " ") && line.find(c.says.front()) != std::string::npos;
        });
        ASSERT_NE(named, lines.end()) << Lines(lines);
        // All the expected words must appear in that same line, not spread over several.
        for (const std::string& part : c.says) {
            EXPECT_NE(named->find(part), std::string::npos) << *named;
        }
    }
}

}  // namespace
