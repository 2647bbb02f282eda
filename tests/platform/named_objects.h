// Named objects outlive their processes here: a mutex's lock file and a
// shared memory block stay in /dev/shm until removed. Tests that make them
// under names of their own (a scratch folder's path in the name) remove them
// when they end, so that test runs do not pile them up.
//
// Objects of another user: under root a forked child becomes uid 65534 and
// meets the 0600 objects the test made as root's; a test that is not root
// takes every permission off its objects instead.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "assetdb/ownership_block.h"
#include "platform/named_object.h"
#include "platform/shared_memory.h"

namespace testutil {

// Removes the named object's lock file and shared memory block; either may
// be absent.
inline void RemoveNamedObject(std::string_view name) {
    (void)platform::RemoveSharedMemory(name);
    (void)std::remove(("/dev/shm/" + platform::MapObjectName(name) + ".lock").c_str());
}

// Removes the ownership block of a database ("<UserData>/assets.vdx"), keyed
// by its lower-cased path as the tool and the daemon form it. A daemon that
// ends on SIGTERM removes its own; a tool that waited for none leaves it.
inline void RemoveOwnershipBlock(std::string database) {
    for (char& c : database)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    char mutex[260];
    char memory[260];
    if (VADOwnershipBlockNames(database.c_str(), mutex, memory)) {
        RemoveNamedObject(mutex);
        RemoveNamedObject(memory);
    }
}

// The file of a named mutex or instance lock, and of a shared memory block.
inline std::string LockFile(std::string_view name) {
    return "/dev/shm/" + platform::MapObjectName(name) + ".lock";
}
inline std::string MemoryFile(std::string_view name) {
    return "/dev/shm/" + platform::MapObjectName(name);
}

// The user that a child of InChild becomes under root.
constexpr uid_t kOtherUser = 65534;

// Makes the object file one that a child of InChild cannot open: root's
// 0600 file is so already; this user's loses every permission.
inline bool MakeForeign(const std::string& file) {
    return geteuid() == 0 || chmod(file.c_str(), 0) == 0;
}

// The owner of the files this test makes, as an error names it.
inline std::string TestUserText() {
    const passwd* me = getpwuid(geteuid());
    const std::string uid = "uid " + std::to_string(geteuid());
    return me ? std::string(me->pw_name) + " (" + uid + ")" : uid;
}

// Runs check in a forked child and returns what it returned (the child may
// not report through the test's assertions). With otherUser the child first
// becomes kOtherUser when this process is root.
inline std::string InChild(bool otherUser, const std::function<std::string()>& check) {
    int fds[2];
    if (pipe(fds) != 0)
        return "no pipe";
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return "no child";
    }
    if (pid == 0) {
        close(fds[0]);
        const bool become = otherUser && geteuid() == 0;
        const bool ready = !become || (setgroups(0, nullptr) == 0 &&
                                       setresgid(kOtherUser, kOtherUser, kOtherUser) == 0 &&
                                       setresuid(kOtherUser, kOtherUser, kOtherUser) == 0);
        const std::string out = ready ? check() : "could not become uid 65534";
        for (std::size_t done = 0; done < out.size();) {
            const ssize_t n = write(fds[1], out.data() + done, out.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        _exit(0);  // no exit handlers: they belong to the test process
    }
    close(fds[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return out;
}

}  // namespace testutil
