#include "toolkit/csv_logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>

#include "support/test_support.h"

namespace {

using ::testing::MatchesRegex;

const std::vector<std::string> kColumns = {"max_temp_millic", "battery_percent"};
const std::string kHeader = "timestamp,app,event,max_temp_millic,battery_percent";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool is_dir(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class CsvLoggerTest : public ::testing::Test {
 protected:
  vt_test::TempDir dir;
  std::string error;
};

TEST_F(CsvLoggerTest, NewFileGetsHeaderThenRowsWithUtcTimestamps) {
  // A zone far from UTC makes a local-time stamp visible.
  setenv("TZ", "Asia/Kathmandu", 1);
  tzset();
  const std::string path = dir.file("s.csv");
  const std::time_t before = std::time(nullptr);
  {
    NcCsvLogger logger;
    ASSERT_TRUE(logger.open(path, "ventolo", kColumns, error)) << error;
    EXPECT_EQ(vt_test::read_file(path), kHeader + "\n");  // flushed at once
    EXPECT_TRUE(logger.log({"52000", "87"}, "sample", error)) << error;
    EXPECT_EQ(lines_of(vt_test::read_file(path)).size(), 2u);  // every row flushed
  }
  const std::time_t after = std::time(nullptr);
  unsetenv("TZ");
  tzset();

  const auto lines = lines_of(vt_test::read_file(path));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], kHeader);
  EXPECT_THAT(lines[1], MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z,ventolo,sample,52000,87"));
  EXPECT_THAT(lines[2], MatchesRegex(".*Z,ventolo,shutdown,,"));  // the destructor's row

  std::tm stamp{};
  ASSERT_NE(strptime(lines[1].c_str(), "%Y-%m-%dT%H:%M:%SZ", &stamp), nullptr);
  const std::time_t written = timegm(&stamp);
  EXPECT_GE(written, before);
  EXPECT_LE(written, after);
}

TEST_F(CsvLoggerTest, ExistingFileWithTheHeaderIsAppendedWithoutASecondHeader) {
  struct Case {
    const char* name;
    std::string contents;
    const char* newline_before_rows = "";  // what open adds so that rows start on a line of their own
  };
  const Case cases[] = {
      {"empty file", ""},
      {"header and LF", kHeader + "\n"},
      {"header and CR-LF", kHeader + "\r\n"},
      {"header and CR-CR-LF", kHeader + "\r\r\n"},  // every carriage return goes, not just one
      {"header and rows", kHeader + "\r\n2024-05-01T08:30:00Z,ventolo,sample,1,2\r\n"},
      // Glued onto the header, the first row would make the next open refuse the file.
      {"header without its newline", kHeader, "\n"},
      {"last row cut off", kHeader + "\n2024-05-01T08:30:00Z,vent", "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string(c.name) + ".csv");
    vt_test::write_file(path, c.contents);
    NcCsvLogger logger;
    ASSERT_TRUE(logger.open(path, "ventolo", kColumns, error)) << error;
    EXPECT_TRUE(logger.log({"1", "2"}, "sample", error)) << error;
    const std::string text = vt_test::read_file(path);
    const std::string expected_start = c.contents.empty() ? kHeader + "\n" : c.contents + c.newline_before_rows;
    ASSERT_EQ(text.substr(0, expected_start.size()), expected_start);
    EXPECT_THAT(text.substr(expected_start.size()), MatchesRegex("[-0-9T:]+Z,ventolo,sample,1,2\n"));
    EXPECT_TRUE(logger.close(error)) << error;
    NcCsvLogger again;
    EXPECT_TRUE(again.open(path, "ventolo", kColumns, error)) << error;
  }
}

TEST_F(CsvLoggerTest, AnyOtherFirstLineIsRefusedAndTheFileLeftAsItWas) {
  struct Case {
    std::string first;
    std::string shown;  // as the refusal quotes it: control bytes escaped
  };
  const Case cases[] = {
      {kHeader + " ", kHeader + " "},                                                      // trailing space
      {"timestamp,app,event,max_temp_millic", "timestamp,app,event,max_temp_millic"},      // a missing column
      {"timestamp,app,event,battery_percent,max_temp_millic",
       "timestamp,app,event,battery_percent,max_temp_millic"},                             // another order
      {"Timestamp,app,event,max_temp_millic,battery_percent",
       "Timestamp,app,event,max_temp_millic,battery_percent"},                             // case
      {"\n" + kHeader, ""},                                                                // blank first line
      {kHeader + "\r \n", kHeader + "\\r "},  // only trailing CR/LF are stripped
      {std::string("timestamp,app,event") + '\0' + ",max_temp_millic,battery_percent",
       "timestamp,app,event\\x00,max_temp_millic,battery_percent"},  // an embedded NUL
      {"a\\b\tc\x7f", "a\\\\b\\tc\\x7f"},                       // backslash, tab, DEL
  };
  for (const auto& [first, shown] : cases) {
    SCOPED_TRACE(first);
    const std::string path = dir.file("refused.csv");
    const std::string contents = first + "\nkeep me\n";
    vt_test::write_file(path, contents);
    NcCsvLogger logger;
    EXPECT_FALSE(logger.open(path, "ventolo", kColumns, error));
    EXPECT_EQ(error, "logging file " + path + " exists with different header '" + shown + "', expected '" +
                         kHeader + "'; refusing to append/truncate");
    EXPECT_TRUE(logger.log({"1", "2"}, "sample", error)) << error;
    EXPECT_TRUE(logger.close(error)) << error;
    EXPECT_EQ(vt_test::read_file(path), contents);
  }
}

TEST_F(CsvLoggerTest, FirstLineIsComparedAsFarAsA4096ByteBufferHoldsIt) {
  const std::string path = dir.file("long.csv");
  const std::string first = kHeader + std::string(5000, 'x');
  vt_test::write_file(path, first + "\n");
  NcCsvLogger logger;
  EXPECT_FALSE(logger.open(path, "ventolo", kColumns, error));
  // The message shows the start of it only.
  EXPECT_EQ(error, "logging file " + path + " exists with different header '" + first.substr(0, 80) +
                       "...', expected '" + kHeader + "'; refusing to append/truncate");

  // With a header of exactly 4095 bytes the truncated line is what is compared.
  const std::vector<std::string> wide = {std::string(4095 - 20, 'c')};
  NcCsvLogger wide_logger;
  ASSERT_TRUE(wide_logger.open(dir.file("probe.csv"), "a", wide, error)) << error;
  ASSERT_EQ(wide_logger.header().size(), 4095u);
  const std::string wide_path = dir.file("wide.csv");
  vt_test::write_file(wide_path, wide_logger.header() + "tail beyond the buffer\n");
  NcCsvLogger again;
  EXPECT_TRUE(again.open(wide_path, "a", wide, error)) << error;
}

TEST_F(CsvLoggerTest, NamesAreStoredEvenWhenOpenFails) {
  const std::string path = dir.file("other.csv");
  vt_test::write_file(path, "something else\n");
  NcCsvLogger logger;
  EXPECT_FALSE(logger.open(path, "ventolo", {"a", "b", "c"}, error));
  EXPECT_EQ(logger.header(), "timestamp,app,event,a,b,c");
}

TEST_F(CsvLoggerTest, ParentDirectoriesAreCreated) {
  const std::string path = dir.file("a/b/c.csv");
  NcCsvLogger logger;
  ASSERT_TRUE(logger.open(path, "ventolo", kColumns, error)) << error;
  EXPECT_TRUE(is_dir(dir.file("a")));
  EXPECT_TRUE(is_dir(dir.file("a/b")));
  EXPECT_EQ(vt_test::read_file(path), kHeader + "\n");
}

// The header is settled on what the file holds when the rows' lock is taken, which may
// be what another run wrote after this one opened the file: each case writes the file
// only once the stream is open.
TEST(ClaimLogHeader, DecidesOnWhatTheFileHoldsUnderTheLock) {
  const std::string h = kHeader;
  const std::string row = "2024-05-01T08:30:00Z,ventolo,sample,1,2\n";
  const struct {
    const char* name;
    std::string contents;
    NcLineEnd ends;
    NcHeaderClaim claim;
    std::string after;       // the file afterwards
    std::string first_line;  // quoted for kOther
  } cases[] = {
      {"empty", "", NcLineEnd::kNewline, NcHeaderClaim::kReady, h + "\n", ""},
      {"the header and rows", h + "\n" + row, NcLineEnd::kNewline, NcHeaderClaim::kReady, h + "\n" + row, ""},
      {"the header without its newline", h, NcLineEnd::kNewline, NcHeaderClaim::kReady, h + "\n", ""},
      {"another run's header", "timestamp,app,event,x\n" + row, NcLineEnd::kNewline, NcHeaderClaim::kOther,
       "timestamp,app,event,x\n" + row, "timestamp,app,event,x"},
      {"CR-LF where only the header is taken", h + "\r\n", NcLineEnd::kNewline, NcHeaderClaim::kOther, h + "\r\n",
       h + "\r"},
      {"CR-LF where carriage returns are taken", h + "\r\n", NcLineEnd::kCarriageReturnsToo, NcHeaderClaim::kReady,
       h + "\r\n", ""},
      {"a blank first line", "\n" + h + "\n", NcLineEnd::kCarriageReturnsToo, NcHeaderClaim::kOther, "\n" + h + "\n",
       ""},
  };
  vt_test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string(c.name) + ".csv");
    FILE* file = nc_open_log_file(path, true);
    ASSERT_NE(file, nullptr);
    vt_test::write_file(path, c.contents);
    std::string first_line = "untouched";
    EXPECT_EQ(nc_claim_log_header(file, path, h, c.ends, first_line), c.claim);
    std::fclose(file);
    EXPECT_EQ(vt_test::read_file(path), c.after);
    EXPECT_EQ(first_line, c.claim == NcHeaderClaim::kOther ? c.first_line : "untouched");
  }
}

TEST(MakeParentDirs, WalksPrefixesButSkipsDotAndTheRoot) {
  vt_test::TempDir dir;
  const std::string cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  nc_make_parent_dirs("./x/y/s.csv");
  nc_make_parent_dirs("plain.csv");      // no directory part
  nc_make_parent_dirs("p//q/s.csv");     // an empty component between slashes
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(is_dir(dir.file("x/y")));
  EXPECT_TRUE(is_dir(dir.file("p/q")));
  nc_make_parent_dirs(dir.file("abs/deeper/s.csv"));  // an absolute path
  EXPECT_TRUE(is_dir(dir.file("abs/deeper")));
}

TEST_F(CsvLoggerTest, UnopenablePathGivesTheSystemError) {
  struct Case {
    std::string path;
    const char* why;
  };
  vt_test::write_file(dir.file("plainfile"), "x");
  std::filesystem::create_directory(dir.file("adir"));
  const Case cases[] = {
      {dir.file("adir"), "Is a directory"},
      {dir.file("plainfile/s.csv"), "Not a directory"},
  };
  for (const auto& c : cases) {
    NcCsvLogger logger;
    EXPECT_FALSE(logger.open(c.path, "ventolo", kColumns, error));
    EXPECT_EQ(error, "cannot open logging file " + c.path + ": " + c.why);
    EXPECT_TRUE(logger.log({}, "sample", error)) << error;  // nothing open: no effect, no crash
  }
}

TEST_F(CsvLoggerTest, ValuesArePaddedOrCutToTheColumns) {
  const std::string path = dir.file("v.csv");
  NcCsvLogger logger;
  ASSERT_TRUE(logger.open(path, "app", {"x", "y", "z"}, error)) << error;
  EXPECT_TRUE(logger.log({"1"}, "few", error)) << error;
  EXPECT_TRUE(logger.log({"1", "2", "3", "4", "5"}, "many", error)) << error;
  EXPECT_TRUE(logger.log({}, "none", error)) << error;
  EXPECT_TRUE(logger.close(error)) << error;
  const auto lines = lines_of(vt_test::read_file(path));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_THAT(lines[1], MatchesRegex(".*Z,app,few,1,,"));
  EXPECT_THAT(lines[2], MatchesRegex(".*Z,app,many,1,2,3"));
  EXPECT_THAT(lines[3], MatchesRegex(".*Z,app,none,,,"));
  EXPECT_THAT(lines[4], MatchesRegex(".*Z,app,shutdown,,,"));

  NcCsvLogger bare;
  ASSERT_TRUE(bare.open(dir.file("bare.csv"), "app", {}, error)) << error;
  EXPECT_TRUE(bare.log({"dropped"}, "sample", error)) << error;
  EXPECT_THAT(lines_of(vt_test::read_file(dir.file("bare.csv"))),
              ::testing::ElementsAre("timestamp,app,event", MatchesRegex(".*Z,app,sample")));
}

TEST_F(CsvLoggerTest, OnlyAnOpenLoggerWritesAndItClosesOnce) {
  const std::string path = dir.file("life.csv");
  {
    NcCsvLogger logger;
    // Before open: nothing to write, and so no failure.
    EXPECT_TRUE(logger.log({"1", "2"}, "sample", error));
    EXPECT_TRUE(logger.close(error));
    ASSERT_TRUE(logger.open(path, "ventolo", kColumns, error)) << error;
    EXPECT_TRUE(logger.close(error)) << error;
    EXPECT_TRUE(logger.close(error)) << error;
    EXPECT_TRUE(logger.log({"1", "2"}, "sample", error)) << error;  // after close
  }  // the destructor finds it closed
  const auto lines = lines_of(vt_test::read_file(path));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[1], MatchesRegex(".*Z,ventolo,shutdown,,"));
}

}  // namespace
