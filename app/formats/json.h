// The fan records as one JSON document (RFC 8259), for scripts and collectors:
//   {"schema": "ventolo.fans/2", "time": "...Z", "fans": [...], "errors": [...]}
// docs/ventolo-fans.schema.json describes it field by field.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "app/record.h"

// What the document's "schema" member says; a reader checks it before anything else.
inline constexpr char kFansJsonSchema[] = "ventolo.fans/2";

// `text` as a JSON string, quotes included: '"', '\' and every control byte escaped,
// every byte that is not well-formed UTF-8 replaced by U+FFFD.
std::string json_string(std::string_view text);

// The whole document, ending in a newline. `fans` are written in the order given;
// `time` is the survey's, written in RFC 3339 form, UTC. An attribute a record does not
// have is left out, and so is a number that is not finite; "rpm" is always there, null
// where no speed was read.
std::string fans_json(const std::vector<FanRecord>& fans, const std::vector<SurveyError>& errors, std::time_t time);

// The same document on one line, ending in a newline: one line per sample of a stream
// (JSON Lines), which line-oriented readers (jq, grep, tail -f) take one at a time.
std::string fans_json_line(const std::vector<FanRecord>& fans, const std::vector<SurveyError>& errors,
                           std::time_t time);
