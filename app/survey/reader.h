// The two places a survey reads in: this process, on worker threads (reader.cpp), or a
// child process that runs the same there and hands back its records (child_reader.cpp).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

#include "app/survey.h"

// Surveys on worker threads of this process, waiting `wait_s` for them (the request's
// deadline_s names the wait in the texts of reads that did not return).
FanSurvey survey_in_this_process(const SurveyRequest& request, double wait_s);

// Whether this process keeps its survey workers between surveys, each waiting for the next
// survey's work once it has finished; off by default. For a process that does nothing but
// survey, again and again (a kept reading child).
void survey_keep_workers(bool keep);

// Surveys in a child process, and returns by the request's deadline whatever the child's
// reads do; a child left in a read that never returns holds nothing of this process's
// and ends when its read does. In this process when no child can be started.
FanSurvey survey_in_child(const SurveyRequest& request);

// ---- The parts of the child path a reader server (reader_server.cpp) shares.

// Whether this process has no thread but the caller's: only then may it fork.
bool survey_single_threaded();

// Forks the child that surveys for `request` and writes its records into the descriptor
// this returns (close-on-exec), with the child's id in `pid`; -1 when none could be made.
// A one-shot child writes into a pipe and ends; a `kept` one answers on a socket, and
// takes further requests on it (survey_send_request) for as long as its answers say so.
int survey_fork_reader(const SurveyRequest& request, pid_t& pid, bool kept);

// Hands a kept child its next request, never waiting; false when it cannot take one.
bool survey_send_request(int child, const SurveyRequest& request);

// Waits on `in` for the records of the child asked for `request`, until its deadline
// counted from `started`; a survey of nothing read when they did not come whole. `again`,
// when given, says whether the child will answer another request.
FanSurvey survey_take_answer(int in, const SurveyRequest& request, std::chrono::steady_clock::time_point started,
                             bool* again = nullptr);

// The request in the records' own message format, and back; false for a message that is
// not one whole request.
std::string survey_encode_request(const SurveyRequest& request);
bool survey_decode_request(const std::string& bytes, SurveyRequest& request);

// Surveys through the reader server when this process started one: true, with the
// survey, or false when there is none (or it has gone), for the caller to read otherwise.
bool survey_through_server(const SurveyRequest& request, FanSurvey& survey);
