// Named shared memory over POSIX shm objects.
#include "platform/shared_memory.h"

#include "platform/named_object.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

std::string ShmPath(std::string_view name) {
    std::string path(1, '/');
    path += MapObjectName(name);
    return path;
}

}  // namespace

int OpenSharedMemory(std::string_view name, std::size_t size, NamedObjectError* error) {
    const std::string path = ShmPath(name);
    // Where shm_open keeps its objects: the file an error names.
    const auto fail = [&](int code) {
        if (error)
            *error = DescribeNamedObjectError("/dev/shm" + path, code);
        return -1;
    };
    int fd;
    do {
        fd = shm_open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return fail(errno);
    // The paging-file section of the original comes zero-filled at its full
    // size; grow only, so that a second opener never cuts the first one's view.
    struct stat st {};
    if (fstat(fd, &st) != 0 || (static_cast<std::size_t>(st.st_size) < size &&
                                ftruncate(fd, static_cast<off_t>(size)) != 0)) {
        const int code = errno;
        close(fd);
        return fail(code);
    }
    return fd;
}

void* MapSharedMemory(int handle, std::size_t size) {
    if (handle < 0 || size == 0)
        return nullptr;
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, handle, 0);
    return p == MAP_FAILED ? nullptr : p;
}

bool UnmapSharedMemory(void* view, std::size_t size) { return view && munmap(view, size) == 0; }

bool CloseSharedMemory(int handle) { return handle >= 0 && close(handle) == 0; }

bool RemoveSharedMemory(std::string_view name) {
    const std::string path = ShmPath(name);
    return shm_unlink(path.c_str()) == 0;
}

}  // namespace platform
