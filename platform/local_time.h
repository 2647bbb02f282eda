// The local calendar date and time of day, to the millisecond.
#pragma once

namespace platform {

struct LocalTime {
    int year, month, dayOfWeek, day, hour, minute, second, millisecond;  // month 1-12, Sunday = 0
};

LocalTime CurrentLocalTime();

}  // namespace platform
