// Helpers of the channel prober, exposed for its tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace chanvet::checker {

// The summary message logged after a check, e.g. "Checked successfully!
// online=1 onlinePercent=33.33% offline=2 offlinePercent=66.67%
// elapsedTime=0.50s". The percentages are computed in single precision.
std::string summaryLine(std::int64_t online, std::int64_t offline, std::int64_t count,
                        double elapsedSeconds);

// Whether a body of an answer with status 400 or more still looks like a
// stream or a stream manifest.
bool isContentCorrect(std::string_view body);

}  // namespace chanvet::checker
