// The local calendar date and time of day.
#include "platform/local_time.h"

#include <time.h>

namespace platform {

LocalTime CurrentLocalTime() {
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    struct tm local = {};
    ::localtime_r(&now.tv_sec, &local);
    // struct tm counts years from 1900 and months from 0, hence the additions. The millisecond is
    // the nanosecond field truncated, 0 to 999.
    return LocalTime{local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_wday,        local.tm_mday,
                     local.tm_hour,        local.tm_min,
                     local.tm_sec,         static_cast<int>(now.tv_nsec / 1000000)};
}

}  // namespace platform
