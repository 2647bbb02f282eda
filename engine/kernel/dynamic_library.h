// Shared libraries loaded at run time; the last Release closes one.
#pragma once

#include "engine/kernel/counted.h"

#include <string>

namespace Nimb {

class DynamicLibrary : public ReferenceCount {
public:
    // Null when the library cannot be loaded; LastError then says why.
    static DynamicLibrary* Load(const char* path);
    static const char* LastError();

    // The address of an exported symbol, or null.
    void* GetSymbol(const char* name) const;
    const char* Path() const { return path_.c_str(); }

protected:
    ~DynamicLibrary() override;

private:
    DynamicLibrary(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}

    void* handle_;
    std::string path_;
};

}  // namespace Nimb
