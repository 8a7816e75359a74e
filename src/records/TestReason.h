#pragma once

#include "controller/SelfTest.h"
#include "engine/Judging.h"
#include "engine/NodeMatrix.h"
#include "engine/TestSequence.h"
#include "records/TestRecord.h"

// Why the last test ended as outcome, from what the test left behind: the unmeasured line,
// the pin fault the self test logged, or the first failing nodes (at most maxNodes) as
// "X3 Y7 = 1234 (100..2000)", channels counted from 0 as the pin fault lines count them. Empty for
// a PASS.
TestReason DescribeTestReason(TestOutcome outcome, const SelfTestFlags& flags,
                              const JudgingLimits& limits, const NodeValueMatrix& nodes,
                              int maxNodes = 5);

// Why a reference sample's test ended as outcome: its nodes were not judged (its values are
// what later panels are judged against), so it holds no failing node; only the unmeasured
// line or the pin fault that keeps the panel from becoming a sample. Empty otherwise.
TestReason DescribeSampleReason(TestOutcome outcome, const SelfTestFlags& flags);
