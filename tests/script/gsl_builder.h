// Builds compiled library files (".gsl") byte by byte for the loader tests:
// little-endian words, sections 2 to 6 with their length words, function
// records with code padded by 0xFF to a multiple of 4 from the file's start.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace gsl_test {

// A default Function is a minimal record that loads: one parameter (me), depth 1, no locals, and
// code that is just a return.
struct Function {
    // A slot of -1 means the function takes no dispatch slot, as with the initialiser.
    explicit Function(std::string sig, std::int32_t f = 0, std::int32_t s = -1)
        : signature(std::move(sig)), flags(f), slot(s) {}
    // The class initialiser "::Name()": flags 0x20, no slot, no line table.
    static Function Initialiser(const std::string& className) {
        Function f("::" + className + "()", 0x20);
        f.initialiser = true;
        return f;
    }

    std::string signature;
    std::int32_t flags = 0;
    std::int32_t slot = -1;
    std::int32_t parameters = 1;  // P, me included
    std::int32_t locals = 0;      // V
    std::int32_t temporary = 0;   // T
    std::int32_t depth = 1;       // D
    std::int32_t returnType = 0;  // type code of the result, 0 for none
    std::vector<std::int32_t> handles;
    // The single byte 109 is a return, the only instruction in the default code.
    std::vector<std::uint8_t> code{109};  // OP_Return
    std::vector<std::pair<std::int32_t, std::int32_t>> lines;
    bool initialiser = false;  // no line table
};

// The defaults give a class with no ancestors, functions or dispatch entries. The tests edit these
// fields directly before calling Build.
struct Class {
    explicit Class(std::string n) : name(std::move(n)) {}

    std::string name;
    std::int32_t flags = 0;
    std::vector<std::array<std::int32_t, 3>> ancestors;  // {class ref, offset, direct}
    std::vector<Function> functions;
    std::vector<std::pair<std::int32_t, std::int32_t>> dispatch;  // {function ref, offset}
    std::int32_t size = 3;
    // Each triple is written unchanged into list 12, after the instance size.
    std::vector<std::array<std::int32_t, 3>> initialisers{{1, 1, 0}};
    std::vector<std::int32_t> references;
};

// idA and idB go into the header and also into entry 0 of the dependency section.
struct Library {
    std::uint32_t idA = 1;
    std::uint32_t idB = 2;
    std::string name = "test.gs";
    // Entry 0 is always the library itself, so tests list only the other libraries here.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> dependencies;  // after entry 0
    std::vector<std::string> strings;
    std::vector<std::pair<std::int32_t, std::int32_t>> classRefs;  // {dependency, text}
    std::vector<std::array<std::int32_t, 3>> functionRefs;         // {class ref, text, slot}
    std::vector<Class> classes;
    // Tests reorder this list or drop a section from it. Build writes each listed kind once, in
    // this order.
    std::vector<int> sectionOrder{2, 3, 4, 5, 6};

    // The index of text, interned.
    std::int32_t S(const std::string& text) {
        // The search is linear, and repeated text shares one index. For example, S("a"), S("b"),
        // S("a") gives 0, 1, 0.
        for (std::size_t i = 0; i < strings.size(); ++i)
            if (strings[i] == text)
                return static_cast<std::int32_t>(i);
        strings.push_back(text);
        return static_cast<std::int32_t>(strings.size() - 1);
    }
    // Each call appends a new reference, even when an identical one already exists, and returns
    // its index.
    std::int32_t ClassRef(std::int32_t dependency, const std::string& className) {
        classRefs.push_back({dependency, S(className)});
        return static_cast<std::int32_t>(classRefs.size() - 1);
    }
    std::int32_t FunctionRef(std::int32_t classRef, const std::string& signature,
                             std::int32_t slot) {
        functionRefs.push_back({classRef, S(signature), slot});
        return static_cast<std::int32_t>(functionRefs.size() - 1);
    }

    std::vector<std::uint8_t> Build() {
        // Intern every name before the string table is written.
        for (Class& c : classes) {
            S(c.name);
            for (Function& f : c.functions)
                S(f.signature);
        }
        // Clearing the buffer lets the same Library be built again after edits, as the tests do
        // after changing idA.
        out.clear();
        // This is a placeholder for the whole file's size, patched at the end of Build.
        Word(0);
        // These are two fixed words; flipping a bit in byte 4 is what makes registration refuse
        // the file.
        Word(0xF762575D);
        Word(0x3F828F5C);
        Word(idA);
        Word(idB);
        // The length counts the terminating zero, so "test.gs" gives 8.
        Word(static_cast<std::uint32_t>(name.size() + 1));
        out.insert(out.end(), name.begin(), name.end());
        out.push_back(0);
        for (int kind : sectionOrder)
            Section(kind);
        // Only the low 32 bits of the size are written.
        Patch(0, out.size());
        return out;
    }

private:
    std::vector<std::uint8_t> out;

    // Words are written low byte first, so 0x11223344 becomes 44 33 22 11.
    void Word(std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    // Overwrites 4 bytes already written at `at`, low byte first, with the low 32 bits of v.
    void Patch(std::size_t at, std::size_t v) {
        for (int i = 0; i < 4; ++i)
            out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    // Returns where the length word sits, for End to patch once the body is written.
    std::size_t Begin(std::uint32_t kind) {
        const std::size_t at = out.size();
        Word(0);
        Word(kind);
        return at;
    }
    // The length runs from the length word itself to the current end, so an empty section or list
    // is 8.
    void End(std::size_t at) { Patch(at, out.size() - at); }
    // Alignment is measured from the start of the file, not from the start of the section.
    void Pad(std::uint8_t fill) {
        while (out.size() % 4)
            out.push_back(fill);
    }

    void Section(int kind) {
        const std::size_t at = Begin(static_cast<std::uint32_t>(kind));
        switch (kind) {
        case 2:
            // The count includes entry 0, the library's own ids, so 2 dependencies give a count of
            // 3.
            Word(static_cast<std::uint32_t>(dependencies.size() + 1));
            Word(idA);
            Word(idB);
            for (auto [a, b] : dependencies) {
                Word(a);
                Word(b);
            }
            break;
        case 3: {
            Word(static_cast<std::uint32_t>(strings.size()));
            // Offsets count from the first text byte, each text taking its length plus a zero. For
            // example, "ab" and "c" give offsets 0 and 3.
            std::uint32_t offset = 0;
            for (const std::string& s : strings) {
                Word(offset);
                offset += static_cast<std::uint32_t>(s.size() + 1);
            }
            for (const std::string& s : strings) {
                out.insert(out.end(), s.begin(), s.end());
                out.push_back(0);
            }
            // The texts are padded with zeros to a multiple of 4 only when there are any.
            if (!strings.empty())
                Pad(0);
            break;
        }
        case 4:
            Word(static_cast<std::uint32_t>(classRefs.size()));
            for (auto [d, t] : classRefs) {
                Word(static_cast<std::uint32_t>(d));
                Word(static_cast<std::uint32_t>(t));
            }
            break;
        case 5:
            Word(static_cast<std::uint32_t>(functionRefs.size()));
            for (const auto& r : functionRefs)
                for (std::int32_t v : r)
                    Word(static_cast<std::uint32_t>(v));
            break;
        case 6:
            Word(static_cast<std::uint32_t>(classes.size()));
            for (const Class& c : classes)
                ClassRecord(c);
            break;
        }
        End(at);
    }

    // The class record nests lists 8, 10, 11 and 12 inside its own length. Each list has its own
    // length word, so End(at) comes last and covers all of them.
    void ClassRecord(const Class& c) {
        const std::size_t at = Begin(7);
        // Build interned every class name beforehand, so this only finds an existing index and
        // never grows the table already written.
        Word(static_cast<std::uint32_t>(S(c.name)));
        Word(static_cast<std::uint32_t>(c.flags));
        Word(static_cast<std::uint32_t>(c.ancestors.size()));
        for (const auto& a : c.ancestors)
            for (std::int32_t v : a)
                Word(static_cast<std::uint32_t>(v));
        std::size_t list = Begin(8);
        Word(static_cast<std::uint32_t>(c.functions.size()));
        for (const Function& f : c.functions)
            FunctionRecord(f);
        End(list);
        list = Begin(10);
        // List 10 is always written empty, with a count of 0.
        Word(0);
        End(list);
        list = Begin(11);
        Word(static_cast<std::uint32_t>(c.dispatch.size()));
        for (auto [r, o] : c.dispatch) {
            Word(static_cast<std::uint32_t>(r));
            Word(static_cast<std::uint32_t>(o));
        }
        End(list);
        list = Begin(12);
        Word(static_cast<std::uint32_t>(c.size));
        Word(static_cast<std::uint32_t>(c.initialisers.size()));
        for (const auto& e : c.initialisers)
            for (std::int32_t v : e)
                Word(static_cast<std::uint32_t>(v));
        Word(static_cast<std::uint32_t>(c.references.size()));
        for (std::int32_t r : c.references)
            Word(static_cast<std::uint32_t>(r));
        End(list);
        End(at);
    }

    // Most frame words are derived from P, V, T and D. With the defaults (P 1, V 0, T 0, D 1), vt
    // is 0 and the derived words are 4, 0, 1 and 5.
    void FunctionRecord(const Function& f) {
        const std::size_t at = Begin(9);
        const std::int32_t vt = f.locals + f.temporary;
        for (std::int32_t v :
             {S(f.signature), f.returnType, -1, f.flags, f.slot, vt + 4, 1 - f.parameters, vt + 1,
              f.depth + vt + 4, f.parameters, f.locals, f.temporary})
            Word(static_cast<std::uint32_t>(v));
        Word(static_cast<std::uint32_t>(f.handles.size()));
        for (std::int32_t h : f.handles)
            Word(static_cast<std::uint32_t>(h));
        // The length counts the code bytes only; the 0xFF fill that follows is not included.
        Word(static_cast<std::uint32_t>(f.code.size()));
        out.insert(out.end(), f.code.begin(), f.code.end());
        Pad(0xFF);
        // Initialiser records end after the code: they have neither the marker word nor line
        // pairs.
        if (!f.initialiser) {
            Word(0x6462676C);
            Word(static_cast<std::uint32_t>(f.lines.size()));
            for (auto [o, l] : f.lines) {
                Word(static_cast<std::uint32_t>(o));
                Word(static_cast<std::uint32_t>(l));
            }
        }
        End(at);
    }
};

}  // namespace gsl_test
