// The one rule that turns what a run noted into its exit status, for each kind of program.
// The state is the process's own, so each case runs in a child of its own.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/case_names.h"
#include "toolkit/run_status.h"

namespace {

struct StatusCase {
  const char* name;
  NcRunKind kind;
  std::vector<int> codes;            // noted by the command, in this order
  std::vector<NcRunEvent> events;    // noted besides
  int status;
};

const StatusCase kCases[] = {
    {"program with nothing noted", NcRunKind::kProgram, {}, {}, 0},
    {"program report lost", NcRunKind::kProgram, {0}, {NcRunEvent::kOutputLost}, 1},
    {"program usage error outranks a lost report", NcRunKind::kProgram, {2}, {NcRunEvent::kOutputLost}, 2},
    {"program lost row outranks a lost connection", NcRunKind::kProgram, {}, {NcRunEvent::kConnectionLost, NcRunEvent::kRowsLost}, 2},
    {"program closed window", NcRunKind::kProgram, {}, {NcRunEvent::kClosed}, 0},
    // Of several codes, the highest, whichever came first.
    {"program codes 2 then 1", NcRunKind::kProgram, {2, 1}, {}, 2},
    {"program codes 1 then 2", NcRunKind::kProgram, {1, 2}, {}, 2},
    {"plugin ok", NcRunKind::kPlugin, {0}, {}, 0},
    {"plugin critical", NcRunKind::kPlugin, {2}, {}, 2},
    // The answer never reached the engine: it knows nothing, whatever the fans are.
    {"plugin ok whose answer was lost", NcRunKind::kPlugin, {0}, {NcRunEvent::kOutputLost}, 3},
    {"plugin critical whose answer was lost", NcRunKind::kPlugin, {2}, {NcRunEvent::kOutputLost}, 3},
    {"plugin refused", NcRunKind::kPlugin, {}, {NcRunEvent::kRefused}, 3},
    // Of two answers, the worse as plugins rank them: a failed fan is not hidden by not knowing.
    {"plugin critical then unknown", NcRunKind::kPlugin, {2, 3}, {}, 2},
    {"plugin unknown then warning", NcRunKind::kPlugin, {3, 1}, {}, 1},
    {"plugin ok then unknown", NcRunKind::kPlugin, {0, 3}, {}, 3},
    {"plugin warning then critical", NcRunKind::kPlugin, {1, 2}, {}, 2},
};

class RunStatusTest : public testing::TestWithParam<StatusCase> {};

[[noreturn]] void note_and_exit(const StatusCase& c) {
  nc_note_run_kind(c.kind);
  for (const int code : c.codes) nc_note_run_code(code);
  for (const NcRunEvent event : c.events) nc_note_run(event);
  _exit(nc_run_status());
}

TEST_P(RunStatusTest, StatusFollowsTheRuleOfTheRunsKind) {
  const StatusCase& c = GetParam();
  EXPECT_EXIT(note_and_exit(c), testing::ExitedWithCode(c.status), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, RunStatusTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<StatusCase>& info) { return vt_test::case_name(info.param.name); });

}  // namespace
