// The bytes that the bodies of follow-ups (a whole playlist or manifest, up
// to kFollowBodyLimit each) may hold at once, shared by every transfer of the
// process: thousands of deep checks in flight would otherwise keep a
// megabyte each. A transfer takes its share before its body grows past what
// a probe keeps, and gives it back when the body goes; a share it cannot get
// ends the request as out of memory, which the caller may send again later.
#pragma once

#include <cstddef>

namespace chanvet::http {

// The budget: 512 MiB, or a quarter of the address-space limit when one is
// set and that is less.
std::size_t FollowBodyBudget();

// Bytes of the budget taken now.
std::size_t FollowBodyBytesTaken();

namespace detail {

// Takes `bytes` of the budget; false (and nothing taken) when they do not fit.
bool TakeFollowBodyBytes(std::size_t bytes);
// Gives back bytes taken before.
void GiveFollowBodyBytes(std::size_t bytes);

}  // namespace detail
}  // namespace chanvet::http
