// System handles of the OS layer: events, mutexes, waitable timers and threads
// as waitable objects, with waits on one or on any of several of them.
// A failing call raises OSException with an empty message unless noted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace OS {

using Handle = void*;
// "No handle" where a handle field needs one (all bits set).
inline const Handle kNoHandle = reinterpret_cast<Handle>(~std::uintptr_t(0));

constexpr std::uint32_t kWaitObject0 = 0;
constexpr std::uint32_t kWaitAbandoned0 = 0x80;
constexpr std::uint32_t kWaitTimeout = 0x102;
constexpr std::uint32_t kInfinite = 0xFFFFFFFF;
constexpr std::uint32_t kMaxWaitObjects = 64;
constexpr std::uint32_t kStillActive = 259;

// 0 signalled, 0x80 abandoned (a mutex whose owner thread ended), 0x102 time-out.
std::uint32_t Wait(Handle handle, std::uint32_t milliseconds);
// 0 + index, 0x80 + index or 0x102; more than 64 handles answers 0x102 at
// once; none at all raises.
std::uint32_t WaitForAny(std::uint32_t count, const Handle* handles, std::uint32_t milliseconds);
std::uint32_t WaitForAnyOf(const std::vector<Handle>& handles, std::uint32_t milliseconds);
void CloseHandle(Handle handle);

// Events. A name makes the event findable by OpenEvent within this process.
Handle CreateEvent(bool manualReset, bool initiallySignalled, const char* name);
Handle OpenEvent(const char* name);
void CloseEvent(Handle event);
void SetEvent(Handle event);
void ResetEvent(Handle event);
// Releases the threads waiting now (all of them, or one for an auto-reset
// event) and leaves the event not signalled.
void PulseEvent(Handle event);

// Mutexes, recursive and owned by the locking thread. Unnamed ones live in
// this process; named ones are shared with other processes. Never raise;
// none (nullptr) on failure.
Handle CreateMutex();
Handle CreateNamedMutex(const char* name, bool failIfExists);
Handle OpenNamedMutex(const char* name);
// False when the calling thread does not own the mutex.
bool ReleaseMutex(Handle mutex);

// Waitable timers.
Handle CreateTimer(bool manualReset);
void CloseTimer(Handle timer);
// Relative times count from now; absolute ones are file times (100 ns units since 1601).
void SetTimer(Handle timer, std::int64_t seconds, std::int64_t nanoseconds, bool relative,
              std::int64_t periodSeconds, std::int64_t periodNanoseconds);
bool CancelTimer(Handle timer);

}  // namespace OS
