// Stands in for a daemon that will not end: sleeps until it is killed (or
// five minutes have passed, so that a failed test leaves nothing behind).
#include <chrono>
#include <thread>

int main() {
    std::this_thread::sleep_for(std::chrono::minutes(5));
    return 0;
}
