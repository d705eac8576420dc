// The two places a survey reads in: this process, on worker threads (reader.cpp), or a
// child process that runs the same there and hands back its records (child_reader.cpp).
#pragma once

#include "app/survey.h"

// Surveys on worker threads of this process, waiting `wait_s` for them (the request's
// deadline_s names the wait in the texts of reads that did not return).
FanSurvey survey_in_this_process(const SurveyRequest& request, double wait_s);

// Surveys in a child process, and returns by the request's deadline whatever the child's
// reads do; a child left in a read that never returns holds nothing of this process's
// and ends when its read does. In this process when no child can be started.
FanSurvey survey_in_child(const SurveyRequest& request);
