// The JSON form of the records, both ways: the report and the cache values.
#pragma once

#include "playlist/json_read.hpp"
#include "playlist/json_write.hpp"
