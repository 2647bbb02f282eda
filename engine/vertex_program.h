// Vertex programs and texture combiners of the null renderer. The managers
// keep the program texts registered under a group name; a program made from
// a group is a named object whose local constants a test can read back. The
// texts are data here: nothing compiles them.
#pragma once

#include <array>
#include <map>
#include <set>
#include <string>

#include "engine/kernel/counted.h"
#include "engine/render_types.h"

namespace Nimb {

class RenderKernel;

class VertexProgram : public ReferenceCount {
public:
    VertexProgram(const std::string& name, const std::string& group) : name_(name), group_(group) {}

    void SetLocalConstant(int index, const Color& c) { constants_[index] = {c.r, c.g, c.b, c.a}; }
    // A vector goes in with w = 0.
    void SetLocalConstant(int index, const Vector3& v) { constants_[index] = {v.x, v.y, v.z, 0}; }
    // The constant last set at index, or all zeros.
    std::array<float, 4> GetLocalConstant(int index) const {
        const auto it = constants_.find(index);
        return it == constants_.end() ? std::array<float, 4>{} : it->second;
    }
    const std::string& GetName() const { return name_; }
    const std::string& GetGroup() const { return group_; }
    // The constant registers that hold the bone matrices, 3 per matrix;
    // -1 when the program has none.
    void SetMatrixRegisters(int first, int last) {
        firstRegister_ = first;
        lastRegister_ = last;
    }
    int GetFirstMatrixRegister() const { return firstRegister_; }
    int GetLastMatrixRegister() const { return lastRegister_; }

private:
    std::string name_;
    std::string group_;
    int firstRegister_ = -1;
    int lastRegister_ = -1;
    std::map<int, std::array<float, 4>> constants_;
};

class VertexProgramManager {
public:
    // CreateProgram result codes.
    static constexpr int kOk = 0;
    static constexpr int kUnknownGroup = 1;
    static constexpr int kUnknownProgram = 2;
    static constexpr int kFailed = 3;

    // Keeps text under group, replacing an earlier registration.
    void RegisterBuiltInPrograms(const char* group, const char* text);
    // A program named name from group's text into *program (one reference for
    // the caller); result 0 on success, else a code above and *program null.
    void CreateProgram(int& result, RenderKernel* kernel, VertexProgram** program, int value,
                       int reserved, const char* name, const char* group, int a, int b);

    // The registered text of group, or null.
    const std::string* FindText(const std::string& group) const;
    int Registrations() const { return registrations_; }
    int Creations() const { return creations_; }

    // Test switch: programs of these names fail to be created.
    std::set<std::string> failNames;

private:
    std::map<std::string, std::string> texts_;
    int registrations_ = 0;
    int creations_ = 0;
};

// A pixel program (texture combiner) made from a registered text: a named
// object with four constant registers that a test can read back.
class TextureCombiner : public ReferenceCount {
public:
    static constexpr int kRegisters = 4;

    TextureCombiner(const std::string& name, const std::string& group)
        : name_(name), group_(group) {}

    void SetRegister(int index, const Color& c) {
        if (index >= 0 && index < kRegisters)
            registers_[std::size_t(index)] = c;
    }
    const std::array<Color, kRegisters>& GetRegisters() const { return registers_; }
    const std::string& GetName() const { return name_; }
    const std::string& GetGroup() const { return group_; }

private:
    std::string name_;
    std::string group_;
    std::array<Color, kRegisters> registers_{};
};

// The texture combiners of the bump materials: texts kept by group name.
class CombinerManager {
public:
    // CreateCombiner result codes.
    static constexpr int kOk = 0;
    static constexpr int kUnknownCombiner = 2;
    static constexpr int kFailed = 3;

    // The combiner of that name from a text registered under the same name
    // (one reference for the caller) and 0, or null and a code above.
    int CreateCombiner(const char* name, TextureCombiner** combiner);
    int Creations() const { return creations_; }
    // Test switch: combiners of these names fail to be created.
    std::set<std::string> failNames;

    void RegisterBuiltInCombiners(const char* group, const char* text) {
        texts_[group ? group : ""] = text ? text : "";
    }
    const std::string* FindText(const std::string& group) const {
        const auto it = texts_.find(group);
        return it == texts_.end() ? nullptr : &it->second;
    }

private:
    std::map<std::string, std::string> texts_;
    int creations_ = 0;
};

// The name the material code knows the combiner manager by.
using TextureCombinerManager = CombinerManager;

}  // namespace Nimb
