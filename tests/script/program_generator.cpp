// The random program generator, its model interpreter and the runner that
// compiles and runs a program in the real machine (program_generator.h).
#include "program_generator.h"

#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "engine/script_heaps.h"
#include "script/compiler/compile_log.h"
#include "script/compiler/compiler_main.h"
#include "script/runtime/class.h"
#include "script/runtime/context.h"
#include "script/runtime/include_paths.h"
#include "script/runtime/machine.h"
#include "script/runtime/native.h"
#include "script/runtime/object.h"
#include "script/runtime/print_hook.h"
#include "script/runtime/script_string.h"
#include "script/runtime/stack.h"
#include "script/runtime/vm.h"

namespace script_test {

// This advances the state by a fixed odd step and scrambles it with shifts and multiplies. The
// state moves on every call, even when n is 0 or 1 and the answer is 0, so the same seed always
// gives the same sequence of choices.
std::uint32_t SeededChoices::Below(std::uint32_t n) {
    state_ += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return n > 1 ? static_cast<std::uint32_t>(z % n) : 0;
}

// This reads a choice from a byte buffer: one byte when n is at most 256, otherwise four bytes,
// taken big-endian. For n = 300 and bytes 01 02 03 04, v is 0x01020304 = 16909060, and 16909060 %
// 300 = 160. Once the buffer is spent, each missing byte reads as 0, so every answer is 0. For n
// of 0 or 1 no byte is used.
std::uint32_t ByteChoices::Below(std::uint32_t n) {
    if (n <= 1)
        return 0;
    std::uint32_t v = 0;
    const int bytes = n <= 256 ? 1 : 4;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | (p_ < end_ ? *p_++ : 0u);
    return v % n;
}

// Gives the index of the first line where the two lists differ, or -1 if they are equal. When one
// list is a prefix of the other, the answer is the shorter length: expected {a, b} against printed
// {a} gives 1.
int FirstDifference(const std::vector<std::string>& expected,
                    const std::vector<std::string>& printed) {
    const std::size_t n = std::min(expected.size(), printed.size());
    for (std::size_t i = 0; i < n; ++i)
        if (expected[i] != printed[i])
            return static_cast<int>(i);
    return expected.size() == printed.size() ? -1 : static_cast<int>(n);
}

namespace {

// ---------------------------------------------------------------------------
// The program's tree

enum class Ty : std::uint8_t { Void, Int, Bool, Str, Obj, IntArr, ObjArr };

// cls is a class index and is used only for Obj and ObjArr; it stays -1 otherwise.
struct Type {
    Ty t = Ty::Void;
    int cls = -1;  // for Obj and ObjArr
};

enum class EK : std::uint8_t {
    Int,
    Bool,
    Str,
    Local,
    MeMember,
    ObjMember,  // kids[0].member
    Arith,
    Cmp,
    StrEq,
    ObjEq,
    And,
    Or,
    Not,
    Neg,
    Concat,
    Trunc,  // (kids[0])[0, iv]
    Cast,   // cast<type>(kids[0])
    Call,
    Inherited,
    Native,
    New,
    Me,
    Index,
    Size,
    IsClass,
    NewArr,
};

// How a call names its object: implicitly (me, or the static class it runs
// in), through an object expression (kids[0]) or through a static class.
enum class Via : std::uint8_t { Implicit, Object, StaticClass };

enum Native : int { kPrint, kTwice, kTag, kSame, kMix };

// One node of a generated expression. Its meaning comes from k, and type is its static type in the
// generated program. For Call, Inherited and Native, kids[0] is the object expression or null, and
// the arguments follow from kids[1].
struct Expr {
    EK k = EK::Int;
    Type type;
    std::int32_t iv = 0;  // constant, slot, member, method, class, native or op
    std::string sv;
    Via via = Via::Implicit;
    bool explicitMe = false;
    std::vector<std::unique_ptr<Expr>> kids;  // a call's object (or null), then its arguments
};
using ExprP = std::unique_ptr<Expr>;

enum class SK : std::uint8_t {
    Decl,
    Assign,       // local = a
    MemberStore,  // member of me = a
    FieldStore,   // local.member = a
    ElemStore,    // a[b] = c
    Eval,
    If,
    For,
    While,
    Switch,
    Return,
    Break,
    Continue,
};

struct Clause;

// One generated statement. body holds the then-branch of an If, the body of a loop, or the fill
// loop that follows an object-array Decl; other holds the else-branch. For a loop, slot is its
// counter slot. For an ElemStore, count 1 means the index is used as it stands and is not masked.
struct Stmt {
    SK k = SK::Eval;
    int slot = -1;  // local or loop counter, or member
    int count = 0;  // loop count
    bool explicitMe = false;
    ExprP a, b, c;
    std::vector<Stmt> body, other;
    std::vector<Clause> clauses;
};

// One switch clause. When breaks is false, control falls through into the next clause.
struct Clause {
    std::vector<int> values;  // empty: default
    std::vector<Stmt> body;
    bool breaks = true;
};

// A data member. init is its initial int value; text is the initial value of a string member, "c"
// followed by the index of its class.
struct Member {
    std::string name;
    Ty t = Ty::Int;
    std::int32_t init = 0;
    std::string text;
};

// A method, identified by its index in methods_. owner is the class that first declares it, and
// any overrides share this entry.
struct Method {
    std::string name;
    Type ret;
    std::vector<Type> params;
    int owner = 0;
};

// One function body to generate, render and model-run. Slots run in a fixed order: parameters
// first, then the kMaxCounters loop counters, then locals in declaration order.
struct Function {
    int method = -1;  // -1: Main.Run()
    int cls = 0;
    int params = 0;
    std::vector<std::string> names;  // by slot: parameters, loop counters, locals
    std::vector<Type> types;
    int counters = 0;  // loop counters in use, slots params .. params + counters - 1
    std::vector<Stmt> body;
    long cost = 0;  // work bound of one run of the body
};

// A generated class. layout lists the members an instance holds, its own first and then each
// base's in turn. fieldOf maps a global member id to its position in that layout.
struct ClassDef {
    std::string name;
    int parent = -1;
    bool isStatic = false;
    bool isMain = false;
    std::vector<int> members;
    std::map<int, int> impl;   // method -> function defined here
    std::vector<int> layout;   // the members of an instance, its bases' included
    std::vector<int> fieldOf;  // member id -> index in layout, or -1
};

// kMaxCounters bounds loop nesting, because each enclosing loop holds its own counter slot.
// kMaxFrames bounds the model's call depth. kMainBudget is the work budget for Run().
constexpr int kMaxCounters = 3;
constexpr std::size_t kMaxFrames = 200;
constexpr long kMainBudget = 60000;

// Work bound of any implementation of method id: its callers count this
// much for a call, whichever override runs.
long Cap(int id) { return 40 + 10L * id; }

// Negative literals are parenthesized: -5 renders as "(-5)", so it can stand as an operand, as in
// "(a - (-5))".
std::string IntText(std::int32_t v) {
    return v < 0 ? "(" + std::to_string(v) + ")" : std::to_string(v);
}

// Keeps the low 32 bits as a two's-complement int: 2147483648 becomes -2147483648. This is how the
// model reproduces 32-bit wrap-around.
std::int32_t Wrap(std::int64_t v) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

// ---------------------------------------------------------------------------
// The model: values and the interpreter

struct Obj;

// One model value for every type: i holds ints and bools, s strings, o objects and a arrays.
// Objects and arrays sit behind shared pointers, so assigning them aliases the same instance, as
// script references do.
struct Value {
    std::int32_t i = 0;
    std::string s;
    std::shared_ptr<Obj> o;
    std::shared_ptr<std::vector<Value>> a;
};

// An instance in the model. m is indexed by the layout position of its class cls, found through
// fieldOf.
struct Obj {
    int cls = 0;
    std::vector<Value> m;  // the members of its class and its bases
};

// How a statement ended. Break, Continue and Return travel out through ExecBlock until a loop, a
// switch or Invoke consumes them.
enum class Flow : std::uint8_t { Normal, Break, Continue, Return };

// Thrown when the model's run leaves its limits; the program is then not used.
struct ModelLimit {};

// Builds a random program in stages. MakeClasses lays out the classes, members and methods.
// GenerateFunction fills each body while spending a work budget. RenderProgram writes the source
// text. Finally Eval and Exec run the same trees in a model to record what the program must print.
class Generator {
public:
    explicit Generator(ChoiceSource& choices) : r_(choices) {}
    GeneratedProgram Make(int statements);

private:
    // -- choices
    std::uint32_t Below(std::uint32_t n) { return r_.Below(n); }
    // OneIn(0) is always false, because Below(0) returns 0 but n > 0 fails.
    bool OneIn(std::uint32_t n) { return Below(n) == 0 && n > 0; }
    // An index into weights, by weight; the first entry answers a spent source.
    int Pick(std::initializer_list<int> weights);

    // -- structure
    bool Derives(int d, int c) const;
    // Derives before the table of it is built.
    bool Walks(int d, int c) const {
        for (; d >= 0; d = classes_[static_cast<std::size_t>(d)].parent)
            if (d == c)
                return true;
        return false;
    }
    void MakeClasses(int statements);
    Type RandomType(int visibleUpTo, bool allowVoid);
    std::vector<int> ObjectClasses(int visibleUpTo) const;

    // -- function bodies
    struct Scope {
        int fn = -1;
        int cls = 0;
        // Only methods with an id below rank may be called. This keeps any method from calling
        // itself, or a method declared after it, by name.
        int rank = 0;  // callable methods: id < rank
        int loops = 0;
        int nesting = 0;
        std::vector<char> breakTargets;  // 'l' loop, 's' switch
        // Parameters and declared locals in view, by type (Ty).
        std::vector<int> byKind[7];
        // Counts the appends to each string local, weighted by loop repetition, so that no local
        // can be appended more than 64 times in one run.
        std::map<int, long> appends;  // string local -> appended times (bound)
        long budget = 0;
        // mult is the product of the counts of the enclosing loops. Charges are multiplied by it,
        // because a statement inside loops runs that many times.
        long mult = 1;
    };
    void GenerateFunction(int fn, int statements);
    std::vector<Stmt> GenBlock(int statements, bool topLevel);
    Stmt GenStatement(bool topLevel);
    bool Charge(long units);
    // Checks whether units of work, repeated mult times, still fit in the remaining budget.
    bool Affords(long units) const { return sc_.budget >= units * sc_.mult; }
    ExprP Gen(const Type& want, int depth);
    ExprP GenInt(int depth);
    ExprP GenBool(int depth);
    ExprP GenStr(int depth);
    ExprP GenObj(int cls, int depth);
    ExprP GenIntArr(int depth);
    ExprP GenCall(const Type& want, int depth, bool statement);
    ExprP GenArgs(ExprP call, const std::vector<Type>& params, int depth);
    ExprP Leaf(const Type& want);
    std::vector<int> LocalsOf(const Type& want, bool assignable) const;
    const std::vector<int>& Slots(Ty t) const { return sc_.byKind[static_cast<int>(t)]; }
    // The i-th slot of the given kinds, counted in their order.
    int SlotAmong(std::initializer_list<Ty> kinds, std::uint32_t i) const {
        for (Ty t : kinds) {
            if (i < Slots(t).size())
                return Slots(t)[i];
            i -= static_cast<std::uint32_t>(Slots(t).size());
        }
        std::abort();  // the generator's own tables are inconsistent
    }
    bool Matches(const Type& have, const Type& want) const;
    ExprP Bounded(ExprP e, int length);
    ExprP ReturnValue(const Type& ret, int depth);
    int NewLocal(const std::string& prefix, const Type& t);
    Function& Cur() { return fns_[static_cast<std::size_t>(sc_.fn)]; }
    const Function& Cur() const { return fns_[static_cast<std::size_t>(sc_.fn)]; }
    const Type& SlotType(int slot) const { return Cur().types[static_cast<std::size_t>(slot)]; }

    // -- source
    std::string TypeName(const Type& t) const;
    std::string Render(const Expr& e) const;
    void Render(const Stmt& s, int indent, std::string& out) const;
    std::string RenderProgram() const;

    // -- model
    Value Eval(const Expr& e);
    Flow Exec(const Stmt& s);
    Flow ExecBlock(const std::vector<Stmt>& body);
    Value Invoke(int fn, const std::shared_ptr<Obj>& me, std::vector<Value> args);
    std::shared_ptr<Obj> NewObject(int cls);
    // The lookup goes through the object's own class. An inherited member sits at a different
    // layout position in each class, because own members come first.
    Value& Field(Obj& o, int member) {
        const int i =
            classes_[static_cast<std::size_t>(o.cls)].fieldOf[static_cast<std::size_t>(member)];
        assert(i >= 0);
        return o.m[static_cast<std::size_t>(i)];
    }
    int FindImpl(int cls, int method) const;
    void Work();

    ChoiceSource& r_;
    std::vector<ClassDef> classes_;
    std::vector<Member> members_;
    std::vector<Method> methods_;
    std::vector<Function> fns_;
    // A flat square table with one row per class d and one column per class c, filled once all
    // classes exist.
    std::vector<char> derives_;  // [d * classes + c]: d is c or derives from it
    // main_ is the class index of Main; run_ is the fns_ index of Main.Run().
    int main_ = -1;
    int run_ = -1;
    // statements_ counts the statements generated so far; target_ is the count Run() must reach.
    int statements_ = 0;
    int target_ = 0;
    Scope sc_;
    // Render is const, but it needs to know whose slot names to print, so this field is mutable.
    mutable int renderFn_ = 0;  // the function whose names Render uses

    // A model call frame. v holds the function's slots, and result is filled by a return
    // statement.
    struct Frame {
        int fn;
        std::shared_ptr<Obj> me;
        std::vector<Value> v;
        Value result;
    };
    std::vector<Frame> frames_;
    // The single instance of each static class, created before Run() starts.
    std::map<int, std::shared_ptr<Obj>> statics_;
    std::vector<std::string> printed_;
    long work_ = 0;
};

// Picks an index with chance proportional to its weight. For weights {3, 0, 2}, total 5: x = 3
// passes the first entry (x becomes 0), fails the zero weight, and lands on index 2. A zero weight
// is never picked, and x = 0 selects the first entry of positive weight. If every weight is 0, the
// answer is 0.
int Generator::Pick(std::initializer_list<int> weights) {
    int total = 0;
    for (int w : weights)
        total += w;
    int x = static_cast<int>(Below(static_cast<std::uint32_t>(total)));
    int i = 0;
    for (int w : weights) {
        if (x < w)
            return i;
        x -= w;
        ++i;
    }
    return 0;
}

// A negative index, such as the parent of a root class, never derives from anything.
bool Generator::Derives(int d, int c) const {
    return d >= 0 && c >= 0 &&
           derives_[static_cast<std::size_t>(d) * classes_.size() + static_cast<std::size_t>(c)];
}

// Classes whose objects a function of class visibleUpTo may name: K classes
// declared before it, or itself.
std::vector<int> Generator::ObjectClasses(int visibleUpTo) const {
    std::vector<int> out;
    // Static classes and Main are skipped, because no objects of them are made by the generated
    // code.
    for (int c = 0; c <= visibleUpTo && c < static_cast<int>(classes_.size()); ++c)
        if (!classes_[c].isStatic && !classes_[c].isMain)
            out.push_back(c);
    return out;
}

// Bool and object arrays are never drawn here. An object type is drawn only when some instantiable
// class is visible, and void only when allowVoid is set.
Type Generator::RandomType(int visibleUpTo, bool allowVoid) {
    const std::vector<int> objects = ObjectClasses(visibleUpTo);
    switch (Pick({allowVoid ? 3 : 0, 3, 2, objects.empty() ? 0 : 2, 1})) {
    case 0:
        return {Ty::Void};
    case 1:
        return {Ty::Int};
    case 2:
        return {Ty::Str};
    case 3:
        return {Ty::Obj, objects[Below(static_cast<std::uint32_t>(objects.size()))]};
    default:
        return {Ty::IntArr};
    }
}

// The class count grows with the program size. For 300 statements, kCount starts at max(1, 300 /
// 70) = 4 and becomes 4 plus Below(5), so 4 to 8, capped at 30. There are one or two static
// classes from 60 statements on, and otherwise zero or one.
void Generator::MakeClasses(int statements) {
    const int perClass = 70;
    int kCount = std::max(1, statements / perClass);
    kCount = std::min(30, kCount + static_cast<int>(Below(static_cast<std::uint32_t>(kCount + 1))));
    const int sCount =
        statements >= 60 ? 1 + static_cast<int>(Below(2)) : static_cast<int>(Below(2));
    // Static classes go anywhere after K0.
    std::vector<char> order(static_cast<std::size_t>(kCount), 'K');
    for (int i = 0; i < sCount; ++i)
        order.insert(order.begin() + 1 + Below(static_cast<std::uint32_t>(order.size())), 'S');
    order.push_back('M');

    int kNumber = 0, sNumber = 0;
    for (char kind : order) {
        const int index = static_cast<int>(classes_.size());
        ClassDef c;
        c.isStatic = kind == 'S';
        c.isMain = kind == 'M';
        c.name = c.isMain ? "Main"
                          : (c.isStatic ? "S" + std::to_string(sNumber++)
                                        : "K" + std::to_string(kNumber++));
        // Static classes and K0 have no parent. Every other class, Main included, derives from an
        // instantiable class before it; K0 comes first, so bases is never empty.
        if (!c.isStatic && index > 0) {
            // Mostly a chain, sometimes a branch off an earlier class.
            const std::vector<int> bases = ObjectClasses(index - 1);
            int last = bases.back();
            c.parent = OneIn(4) ? bases[Below(static_cast<std::uint32_t>(bases.size()))] : last;
        }
        classes_.push_back(c);
        // Main gets no members and no methods of its own. Its overrides and Run() are added after
        // the loop.
        if (c.isMain) {
            main_ = index;
            break;
        }
        // Members: an int, sometimes a string too.
        const int memberCount = 1 + static_cast<int>(Below(2));
        for (int m = 0; m < memberCount; ++m) {
            Member member;
            member.t = m == 0 ? Ty::Int : Ty::Str;
            member.name = (member.t == Ty::Int ? "v" : "w") + std::to_string(members_.size());
            // Initial int values fall in -20..79.
            member.init = static_cast<std::int32_t>(Below(100)) - 20;
            member.text = "c" + std::to_string(index);
            classes_[static_cast<std::size_t>(index)].members.push_back(
                static_cast<int>(members_.size()));
            members_.push_back(member);
        }
        // Overrides of inherited methods, then methods of its own.
        if (!c.isStatic) {
            // A class makes up to two overrides. Each one is of an instance method of one of its
            // ancestors and is taken with chance 1/3.
            int overrides = static_cast<int>(Below(3));
            for (int id = 0; id < static_cast<int>(methods_.size()) && overrides > 0; ++id) {
                const Method& m = methods_[static_cast<std::size_t>(id)];
                if (classes_[static_cast<std::size_t>(m.owner)].isStatic ||
                    !Walks(c.parent, m.owner) || !OneIn(3))
                    continue;
                --overrides;
                Function f;
                f.method = id;
                f.cls = index;
                classes_[static_cast<std::size_t>(index)].impl[id] = static_cast<int>(fns_.size());
                fns_.push_back(std::move(f));
            }
        }
        // K0 gets two to four methods of its own, a static class one or two, and any other class
        // up to two.
        const int own =
            index == 0 ? 2 + static_cast<int>(Below(3))
                       : (c.isStatic ? 1 + static_cast<int>(Below(2)) : static_cast<int>(Below(3)));
        for (int i = 0; i < own; ++i) {
            Method m;
            m.name = "m" + std::to_string(methods_.size());
            m.owner = index;
            // Return and parameter types may name only classes up to this one, which are already
            // declared in the source.
            m.ret = RandomType(index, true);
            const int params = static_cast<int>(Below(4));
            for (int p = 0; p < params; ++p)
                m.params.push_back(RandomType(index, false));
            Function f;
            f.method = static_cast<int>(methods_.size());
            f.cls = index;
            classes_[static_cast<std::size_t>(index)].impl[f.method] =
                static_cast<int>(fns_.size());
            methods_.push_back(m);
            fns_.push_back(std::move(f));
        }
    }
    // Main: sometimes overrides, then Run().
    for (int id = 0; id < static_cast<int>(methods_.size()); ++id) {
        const Method& m = methods_[static_cast<std::size_t>(id)];
        if (classes_[static_cast<std::size_t>(m.owner)].isStatic ||
            !Walks(classes_[static_cast<std::size_t>(main_)].parent, m.owner) || !OneIn(6))
            continue;
        Function f;
        f.method = id;
        f.cls = main_;
        classes_[static_cast<std::size_t>(main_)].impl[id] = static_cast<int>(fns_.size());
        fns_.push_back(std::move(f));
    }
    // Each class is marked as deriving from itself and from every class up its parent chain.
    derives_.assign(classes_.size() * classes_.size(), 0);
    for (std::size_t d = 0; d < classes_.size(); ++d)
        for (int c = static_cast<int>(d); c >= 0; c = classes_[static_cast<std::size_t>(c)].parent)
            derives_[d * classes_.size() + static_cast<std::size_t>(c)] = 1;
    for (ClassDef& c : classes_) {
        c.fieldOf.assign(members_.size(), -1);
        // This walks from the class itself up to its root. Own members get the lowest layout
        // positions, then the parent's members, and so on.
        for (int d = static_cast<int>(&c - classes_.data()); d >= 0;
             d = classes_[static_cast<std::size_t>(d)].parent)
            for (int m : classes_[static_cast<std::size_t>(d)].members) {
                c.fieldOf[static_cast<std::size_t>(m)] = static_cast<int>(c.layout.size());
                c.layout.push_back(m);
            }
    }
    // Run() is the last function and keeps method -1. Its body is generated after every method's.
    Function run;
    run.cls = main_;
    run_ = static_cast<int>(fns_.size());
    fns_.push_back(std::move(run));
}

// ---------------------------------------------------------------------------
// Expressions

bool Generator::Matches(const Type& have, const Type& want) const {
    if (have.t != want.t)
        return false;
    if (have.t == Ty::Obj || have.t == Ty::ObjArr)
        return Derives(have.cls, want.cls);
    return true;
}

// Gives the slots in view whose type fits want. Loop counters are added only for reads of ints
// (assignable false), because a write would disturb the loop.
std::vector<int> Generator::LocalsOf(const Type& want, bool assignable) const {
    std::vector<int> out;
    for (int slot : sc_.byKind[static_cast<int>(want.t)])
        if (Matches(SlotType(slot), want))
            out.push_back(slot);
    // Loop counters are read, never written.
    if (!assignable && want.t == Ty::Int)
        for (int l = 0; l < sc_.loops; ++l)
            out.push_back(Cur().params + l);
    return out;
}

// This deducts the weighted units and always returns true. The budget may go negative, which
// GenInt, GenStr and GenObj notice as "deep".
bool Generator::Charge(long units) {
    sc_.budget -= units * sc_.mult;
    return true;
}

// A constant-like expression of the wanted type. Ints are mostly -10..29, sometimes within about a
// million of zero, and sometimes ±2147483647. An object leaf is a new instance of want.cls; an
// int-array leaf is a new array of 4 to 8 elements.
ExprP Generator::Leaf(const Type& want) {
    auto e = std::make_unique<Expr>();
    e->type = want;
    Charge(1);
    switch (want.t) {
    case Ty::Int:
        e->k = EK::Int;
        switch (Pick({6, 1, 1})) {
        case 0:
            e->iv = static_cast<std::int32_t>(Below(40)) - 10;
            break;
        case 1:
            e->iv = static_cast<std::int32_t>(Below(2000000)) - 1000000;
            break;
        default:
            e->iv = OneIn(2) ? 2147483647 : -2147483647;
            break;
        }
        return e;
    case Ty::Bool:
        e->k = EK::Bool;
        e->iv = static_cast<std::int32_t>(Below(2));
        return e;
    case Ty::Str: {
        static const char* const kWords[] = {"a", "bc", "x y", "q", "", "zz", "k9", "hi there"};
        e->k = EK::Str;
        // The longest word has 8 characters, so any string constant stays short without
        // truncation.
        e->sv = kWords[Below(8)];
        return e;
    }
    case Ty::Obj:
        e->k = EK::New;
        e->iv = want.cls;
        return e;
    case Ty::IntArr:
        e->k = EK::NewArr;
        e->iv = 4 + static_cast<std::int32_t>(Below(5));
        return e;
    default:
        std::abort();  // the generator's own tables are inconsistent
    }
}

// Wraps e in a "(e)[0, length]" range that cuts it to at most length characters. A bare string
// constant passes unwrapped, because it is already short.
ExprP Generator::Bounded(ExprP e, int length) {
    if (e->k == EK::Str)
        return e;
    auto t = std::make_unique<Expr>();
    t->k = EK::Trunc;
    t->type = {Ty::Str};
    t->iv = length;
    t->kids.push_back(std::move(e));
    return t;
}

// A return value must have the declared class itself: one of a derived
// class is cast up; strings are cut short.
ExprP Generator::ReturnValue(const Type& ret, int depth) {
    // A returned string is cut to 40 characters, which keeps values passed up through calls
    // bounded.
    if (ret.t == Ty::Str)
        return Bounded(GenStr(depth), 40);
    ExprP e = Gen(ret, depth);
    if (ret.t != Ty::Obj || e->type.cls == ret.cls)
        return e;
    auto cast = std::make_unique<Expr>();
    cast->k = EK::Cast;
    cast->type = ret;
    cast->kids.push_back(std::move(e));
    return cast;
}

// Dispatches by the wanted kind. Bool is built only through GenBool and never arrives here from a
// type drawn by RandomType.
ExprP Generator::Gen(const Type& want, int depth) {
    switch (want.t) {
    case Ty::Int:
        return GenInt(depth);
    case Ty::Bool:
        return GenBool(depth);
    case Ty::Str:
        return GenStr(depth);
    case Ty::Obj:
        return GenObj(want.cls, depth);
    case Ty::IntArr:
        return GenIntArr(depth);
    default:
        std::abort();  // the generator's own tables are inconsistent
    }
}

// When depth reaches 4, or the budget falls under 20 weighted units, only constants, locals and
// member reads can be picked. Choices that may fail, such as a call with no affordable method,
// retry up to four times before falling back to a constant.
ExprP Generator::GenInt(int depth) {
    const bool deep = depth >= 4 || sc_.budget < 20 * sc_.mult;
    // Int locals in view, and the loop counters after them.
    const std::vector<int>& intLocals = Slots(Ty::Int);
    const std::size_t ints = intLocals.size() + static_cast<std::size_t>(sc_.loops);
    std::vector<int> meInts;
    for (int c = sc_.cls; c >= 0; c = classes_[static_cast<std::size_t>(c)].parent)
        for (int m : classes_[static_cast<std::size_t>(c)].members)
            if (members_[static_cast<std::size_t>(m)].t == Ty::Int)
                meInts.push_back(m);
    const std::vector<int>& arrays = Slots(Ty::IntArr);
    const std::vector<int>& objects = sc_.byKind[static_cast<int>(Ty::Obj)];
    // The Keep natives take K0. They are declared in the source only after class K0, so only code
    // in later classes uses them.
    const bool keep = sc_.cls > 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const int choice = Pick({4, ints == 0 ? 0 : 6, meInts.empty() ? 0 : 3, deep ? 0 : 7,
                                 deep ? 0 : 5, deep ? 0 : 2, deep || arrays.empty() ? 0 : 3,
                                 deep || objects.empty() ? 0 : 2, deep ? 0 : 1});
        auto e = std::make_unique<Expr>();
        e->type = {Ty::Int};
        switch (choice) {
        case 0:
            return Leaf({Ty::Int});
        case 1:
            Charge(1);
            e->k = EK::Local;
            // The draw counts the int locals first and then the loop counters. With two int locals
            // and one loop, a draw of 2 maps to slot params + 0, the first counter.
            e->iv = static_cast<std::int32_t>(Below(static_cast<std::uint32_t>(ints)));
            e->iv = e->iv < static_cast<std::int32_t>(intLocals.size())
                        ? intLocals[static_cast<std::size_t>(e->iv)]
                        : Cur().params + e->iv - static_cast<std::int32_t>(intLocals.size());
            return e;
        case 2:
            Charge(1);
            e->k = EK::MeMember;
            e->iv = meInts[Below(static_cast<std::uint32_t>(meInts.size()))];
            e->explicitMe = !classes_[static_cast<std::size_t>(sc_.cls)].isStatic && OneIn(3);
            return e;
        case 3: {
            // '<' and '>' stand for the shifts << and >>. Render and Eval both guard the divisors
            // and mask the shift counts.
            static const char kOps[] = {'+', '-', '*', '&', '|', '^', '/', '%', '<', '>'};
            Charge(1);
            e->k = EK::Arith;
            e->iv = kOps[Below(10)];
            e->kids.push_back(GenInt(depth + 1));
            e->kids.push_back(GenInt(depth + 1));
            return e;
        }
        case 4:
            if (ExprP call = GenCall({Ty::Int}, depth, false))
                return call;
            continue;
        case 5:
            Charge(1);
            e->k = EK::Native;
            // Keep.Mix needs a K0 object along with the int.
            if (keep && OneIn(2)) {
                e->iv = kMix;
                e->kids.push_back(nullptr);
                e->kids.push_back(GenObj(0, depth + 1));
            } else {
                e->iv = kTwice;
                e->kids.push_back(nullptr);
            }
            e->kids.push_back(GenInt(depth + 1));
            return e;
        case 6: {
            Charge(1);
            auto array = std::make_unique<Expr>();
            array->k = EK::Local;
            array->type = {Ty::IntArr};
            array->iv = arrays[Below(static_cast<std::uint32_t>(arrays.size()))];
            if (OneIn(3)) {
                e->k = EK::Size;
                e->kids.push_back(std::move(array));
            } else {
                e->k = EK::Index;
                e->kids.push_back(std::move(array));
                e->kids.push_back(GenInt(depth + 1));
            }
            return e;
        }
        // Every instantiable class has an int member at position 0 of its members, so fields is
        // never empty.
        case 7: {
            // A member read through a local object.
            const int slot = objects[Below(static_cast<std::uint32_t>(objects.size()))];
            const int c = SlotType(slot).cls;
            std::vector<int> fields;
            for (int d = c; d >= 0; d = classes_[static_cast<std::size_t>(d)].parent)
                for (int m : classes_[static_cast<std::size_t>(d)].members)
                    if (members_[static_cast<std::size_t>(m)].t == Ty::Int)
                        fields.push_back(m);
            Charge(2);
            auto object = std::make_unique<Expr>();
            object->k = EK::Local;
            object->type = {Ty::Obj, c};
            object->iv = slot;
            e->k = EK::ObjMember;
            e->iv = fields[Below(static_cast<std::uint32_t>(fields.size()))];
            e->kids.push_back(std::move(object));
            return e;
        }
        default:
            Charge(1);
            e->k = EK::Neg;
            e->kids.push_back(GenInt(depth + 1));
            return e;
        }
    }
    return Leaf({Ty::Int});
}

ExprP Generator::GenBool(int depth) {
    const bool deep = depth >= 4;
    // Every object local derives from K0.
    const std::vector<int>& objects = Slots(Ty::Obj);
    const std::vector<int>& strings = Slots(Ty::Str);
    auto e = std::make_unique<Expr>();
    e->type = {Ty::Bool};
    Charge(1);
    // The weights come in the order of the cases below. Comparisons of ints are by far the most
    // likely choice.
    switch (Pick({1, 8, deep ? 0 : 2, deep ? 0 : 2, deep ? 0 : 1, objects.empty() ? 0 : 2,
                  objects.size() < 2 ? 0 : 1, strings.empty() ? 0 : 2})) {
    case 0:
        e->k = EK::Bool;
        e->iv = static_cast<std::int32_t>(Below(2));
        return e;
    case 1:
        e->k = EK::Cmp;
        // This indexes the six comparison operators <, <=, >, >=, == and !=, in the order Render
        // and Eval list them.
        e->iv = static_cast<std::int32_t>(Below(6));
        e->kids.push_back(GenInt(depth + 1));
        e->kids.push_back(GenInt(depth + 1));
        return e;
    case 2:
    case 3:
        e->k = OneIn(2) ? EK::And : EK::Or;
        e->kids.push_back(GenBool(depth + 1));
        e->kids.push_back(GenBool(depth + 1));
        return e;
    case 4:
        e->k = EK::Not;
        e->kids.push_back(GenBool(depth + 1));
        return e;
    case 5: {
        // isclass against a class related to the object's static class.
        const int slot = objects[Below(static_cast<std::uint32_t>(objects.size()))];
        auto object = std::make_unique<Expr>();
        object->k = EK::Local;
        object->type = SlotType(slot);
        object->iv = slot;
        // The tested class is any visible instantiable class, so the result may be true or false.
        const std::vector<int> classes = ObjectClasses(sc_.cls);
        e->k = EK::IsClass;
        e->iv = classes[Below(static_cast<std::uint32_t>(classes.size()))];
        e->kids.push_back(std::move(object));
        return e;
    }
    case 6: {
        e->k = EK::ObjEq;
        for (int i = 0; i < 2; ++i) {
            auto object = std::make_unique<Expr>();
            object->k = EK::Local;
            object->iv = objects[Below(static_cast<std::uint32_t>(objects.size()))];
            object->type = SlotType(object->iv);
            e->kids.push_back(std::move(object));
        }
        e->iv = static_cast<std::int32_t>(Below(2));  // 0 ==, 1 !=
        return e;
    }
    default: {
        e->k = EK::StrEq;
        // 0 renders ==, 1 renders !=.
        e->iv = static_cast<std::int32_t>(Below(2));
        auto s = std::make_unique<Expr>();
        s->k = EK::Local;
        s->type = {Ty::Str};
        s->iv = strings[Below(static_cast<std::uint32_t>(strings.size()))];
        e->kids.push_back(std::move(s));
        // At depth the compared text is a constant, which keeps the expression from growing.
        e->kids.push_back(deep ? Leaf({Ty::Str}) : GenStr(depth + 1));
        return e;
    }
    }
}

// Mirrors GenInt for strings: locals, own string members, concatenation, calls and Out.Tag. The
// same rule for depth and budget limits growth, and a failed call retries up to four times.
ExprP Generator::GenStr(int depth) {
    const bool deep = depth >= 4 || sc_.budget < 20 * sc_.mult;
    const std::vector<int>& strings = Slots(Ty::Str);
    std::vector<int> meStrings;
    for (int c = sc_.cls; c >= 0; c = classes_[static_cast<std::size_t>(c)].parent)
        for (int m : classes_[static_cast<std::size_t>(c)].members)
            if (members_[static_cast<std::size_t>(m)].t == Ty::Str)
                meStrings.push_back(m);
    for (int attempt = 0; attempt < 4; ++attempt) {
        auto e = std::make_unique<Expr>();
        e->type = {Ty::Str};
        switch (Pick({3, strings.empty() ? 0 : 5, meStrings.empty() ? 0 : 2, deep ? 0 : 8,
                      deep ? 0 : 4, deep ? 0 : 1})) {
        case 0:
            return Leaf({Ty::Str});
        case 1:
            Charge(1);
            e->k = EK::Local;
            e->iv = strings[Below(static_cast<std::uint32_t>(strings.size()))];
            return e;
        case 2:
            Charge(1);
            e->k = EK::MeMember;
            e->iv = meStrings[Below(static_cast<std::uint32_t>(meStrings.size()))];
            e->explicitMe = !classes_[static_cast<std::size_t>(sc_.cls)].isStatic && OneIn(3);
            return e;
        case 3:
            Charge(1);
            e->k = EK::Concat;
            e->kids.push_back(GenStr(depth + 1));
            switch (Pick({3, 3, 1})) {
            case 0:
                e->kids.push_back(GenStr(depth + 1));
                break;
            case 1:
                e->kids.push_back(GenInt(depth + 1));
                break;
            default:
                e->kids.push_back(GenBool(depth + 1));
                break;
            }
            return e;
        case 4:
            if (ExprP call = GenCall({Ty::Str}, depth, false))
                return call;
            continue;
        default:
            Charge(1);
            e->k = EK::Native;
            e->iv = kTag;
            e->kids.push_back(nullptr);
            e->kids.push_back(GenInt(depth + 1));
            return e;
        }
    }
    return Leaf({Ty::Str});
}

// An object expression whose class derives from cls. news lists the visible classes it could
// instantiate, and the final fallback after four failed attempts is always a new object.
ExprP Generator::GenObj(int cls, int depth) {
    const bool deep = depth >= 4 || sc_.budget < 20 * sc_.mult;
    const std::vector<int> locals = LocalsOf({Ty::Obj, cls}, false);
    const std::vector<int> arrays = LocalsOf({Ty::ObjArr, cls}, false);
    std::vector<int> news;
    for (int c : ObjectClasses(sc_.cls))
        if (Derives(c, cls))
            news.push_back(c);
    // me is offered only in an instance class that derives from cls.
    const bool me = !classes_[static_cast<std::size_t>(sc_.cls)].isStatic && Derives(sc_.cls, cls);
    // Keep.Same returns a K0, so it fits only when K0 itself is wanted, and only outside K0.
    const bool keep = cls == 0 && sc_.cls > 0;
    for (int attempt = 0; attempt < 4; ++attempt) {
        auto e = std::make_unique<Expr>();
        e->type = {Ty::Obj, cls};
        switch (Pick({3, locals.empty() ? 0 : 6, me ? 2 : 0, deep ? 0 : 6,
                      deep || arrays.empty() ? 0 : 3, deep || !keep ? 0 : 2})) {
        case 0:
            Charge(1);
            e->k = EK::New;
            e->iv = news[Below(static_cast<std::uint32_t>(news.size()))];
            e->type = {Ty::Obj, e->iv};
            return e;
        case 1:
            Charge(1);
            e->k = EK::Local;
            e->iv = locals[Below(static_cast<std::uint32_t>(locals.size()))];
            e->type = SlotType(e->iv);
            return e;
        case 2:
            Charge(1);
            e->k = EK::Me;
            e->type = {Ty::Obj, sc_.cls};
            return e;
        case 3:
            if (ExprP call = GenCall({Ty::Obj, cls}, depth, false))
                return call;
            continue;
        case 4: {
            Charge(1);
            auto array = std::make_unique<Expr>();
            array->k = EK::Local;
            array->iv = arrays[Below(static_cast<std::uint32_t>(arrays.size()))];
            array->type = SlotType(array->iv);
            e->k = EK::Index;
            // The element's static class is the array's own, which may be derived from cls.
            e->type = {Ty::Obj, array->type.cls};
            e->kids.push_back(std::move(array));
            e->kids.push_back(GenInt(depth + 1));
            return e;
        }
        default:
            Charge(1);
            e->k = EK::Native;
            e->iv = kSame;
            e->kids.push_back(nullptr);
            e->kids.push_back(GenObj(0, depth + 1));
            return e;
        }
    }
    auto e = std::make_unique<Expr>();
    Charge(1);
    e->k = EK::New;
    e->iv = news[Below(static_cast<std::uint32_t>(news.size()))];
    e->type = {Ty::Obj, e->iv};
    return e;
}

// An int-array expression: a new array, an array local, or a call when one fits. When no call
// fits, the call case falls through to a new array.
ExprP Generator::GenIntArr(int depth) {
    const std::vector<int>& arrays = Slots(Ty::IntArr);
    switch (Pick({2, arrays.empty() ? 0 : 4, depth >= 4 ? 0 : 2})) {
    case 1: {
        Charge(1);
        auto e = std::make_unique<Expr>();
        e->k = EK::Local;
        e->type = {Ty::IntArr};
        e->iv = arrays[Below(static_cast<std::uint32_t>(arrays.size()))];
        return e;
    }
    case 2:
        if (ExprP call = GenCall({Ty::IntArr}, depth, false))
            return call;
        [[fallthrough]];
    default:
        return Leaf({Ty::IntArr});
    }
}

// Appends one argument per parameter to call. With chance 1/6 an int is passed for a string
// parameter, and Eval turns it into its decimal text.
ExprP Generator::GenArgs(ExprP call, const std::vector<Type>& params, int depth) {
    for (const Type& p : params) {
        // An int passed for a string parameter is converted by the call.
        if (p.t == Ty::Str && OneIn(6))
            call->kids.push_back(GenInt(depth + 1));
        else
            call->kids.push_back(Gen(p, depth + 1));
    }
    return call;
}

// A call of a script method (on an object, on me, through a static class or
// as "inherited") whose result fits want; want Void: any method, for a
// statement. Null when none fits the budget.
ExprP Generator::GenCall(const Type& want, int depth, bool statement) {
    const Function& fn = Cur();
    const bool isStatic = classes_[static_cast<std::size_t>(sc_.cls)].isStatic;
    std::vector<int> candidates;
    // Candidates are methods below rank whose return type fits want (any method for a statement)
    // and whose cap plus 2 the budget can still afford.
    for (int id = 0; id < sc_.rank && id < static_cast<int>(methods_.size()); ++id) {
        const Method& m = methods_[static_cast<std::size_t>(id)];
        if (!statement && !Matches(m.ret, want))
            continue;
        if (!Affords(Cap(id) + 2))
            continue;
        candidates.push_back(id);
    }
    // "inherited" in an override: its parent's version, whose work is known.
    int inheritedImpl = -1;
    // The current function is an override when its method is owned by another class. The parent's
    // implementation is found from the class's parent.
    if (fn.method >= 0 && methods_[static_cast<std::size_t>(fn.method)].owner != fn.cls) {
        const Method& m = methods_[static_cast<std::size_t>(fn.method)];
        const int parent = FindImpl(classes_[static_cast<std::size_t>(fn.cls)].parent, fn.method);
        if ((statement || Matches(m.ret, want)) &&
            Affords(fns_[static_cast<std::size_t>(parent)].cost + 2))
            inheritedImpl = parent;
    }
    if (candidates.empty() && inheritedImpl < 0)
        return nullptr;
    auto e = std::make_unique<Expr>();
    // When both kinds are possible, inherited is taken with chance 1/4. It is charged the parent
    // version's measured cost rather than the method's cap.
    if (inheritedImpl >= 0 && (candidates.empty() || OneIn(4))) {
        const Method& m = methods_[static_cast<std::size_t>(fn.method)];
        Charge(fns_[static_cast<std::size_t>(inheritedImpl)].cost + 2);
        e->k = EK::Inherited;
        e->type = m.ret;
        e->iv = fn.method;
        e->kids.push_back(nullptr);
        return GenArgs(std::move(e), m.params, depth);
    }
    const int id = candidates[Below(static_cast<std::uint32_t>(candidates.size()))];
    const Method& m = methods_[static_cast<std::size_t>(id)];
    Charge(Cap(id) + 2);
    e->k = EK::Call;
    e->type = m.ret;
    e->iv = id;
    const ClassDef& owner = classes_[static_cast<std::size_t>(m.owner)];
    // A static method is called by its bare name inside its own class, and through its class name
    // elsewhere. The model resolves both through statics_.
    if (owner.isStatic) {
        e->via = m.owner == sc_.cls ? Via::Implicit : Via::StaticClass;
        e->kids.push_back(nullptr);
    } else if (!isStatic && Derives(sc_.cls, m.owner) && OneIn(3)) {
        e->via = Via::Implicit;
        e->explicitMe = OneIn(3);
        e->kids.push_back(nullptr);
    } else {
        e->via = Via::Object;
        e->kids.push_back(GenObj(m.owner, depth + 1));
    }
    return GenArgs(std::move(e), m.params, depth);
}

// ---------------------------------------------------------------------------
// Statements

int Generator::NewLocal(const std::string& prefix, const Type& t) {
    Function& f = Cur();
    const int slot = static_cast<int>(f.types.size());
    f.names.push_back(prefix + std::to_string(slot));
    f.types.push_back(t);
    return slot;
}

std::vector<Stmt> Generator::GenBlock(int statements, bool topLevel) {
    std::vector<Stmt> out;
    for (int i = 0; i < statements; ++i)
        out.push_back(GenStatement(topLevel));
    return out;
}

// Generates one statement by weighted choice, trying up to six times because a call may find
// nothing affordable. The weights follow the case order: print, declaration (top level only),
// assignment, element store, call, if, loop, switch, break or continue, early return, own member
// store and field store.
Stmt Generator::GenStatement(bool topLevel) {
    ++statements_;
    Stmt s;
    // cheap means less than 60 weighted units are left. New nesting is then refused, and prints
    // fall back to constants.
    const bool cheap = sc_.budget < 60 * sc_.mult;
    const bool nest = !cheap && sc_.nesting < 3;
    const bool inLoop =
        std::find(sc_.breakTargets.begin(), sc_.breakTargets.end(), 'l') != sc_.breakTargets.end();
    // Object-array locals are never reassigned, and loop counters are not in byKind, so they are
    // never reassigned either.
    const std::size_t assignable = Slots(Ty::Int).size() + Slots(Ty::Str).size() +
                                   Slots(Ty::IntArr).size() + Slots(Ty::Obj).size();
    const std::size_t arrays = Slots(Ty::IntArr).size() + Slots(Ty::ObjArr).size();
    std::vector<int> meMembers;
    for (int c = sc_.cls; c >= 0; c = classes_[static_cast<std::size_t>(c)].parent)
        for (int m : classes_[static_cast<std::size_t>(c)].members)
            meMembers.push_back(m);
    const Function& fn = Cur();
    const std::vector<int>& fieldObjects = sc_.byKind[static_cast<int>(Ty::Obj)];
    const bool returns = fn.method >= 0;

    for (int attempt = 0; attempt < 6; ++attempt) {
        switch (Pick({4, topLevel ? 5 : 0, assignable == 0 ? 0 : 5, arrays == 0 ? 0 : 3, 8,
                      nest ? 3 : 0, nest && sc_.loops < kMaxCounters ? 3 : 0, nest ? 2 : 0,
                      inLoop ? 1 : 0, returns && !topLevel ? 1 : 0, meMembers.empty() ? 0 : 2,
                      fieldObjects.empty() ? 0 : 1})) {
        case 0: {
            // Out.Print(...)
            s.k = SK::Eval;
            s.a = std::make_unique<Expr>();
            s.a->k = EK::Native;
            s.a->iv = kPrint;
            s.a->type = {Ty::Void};
            s.a->kids.push_back(nullptr);
            Charge(1);
            s.a->kids.push_back(cheap ? Leaf({Ty::Str}) : GenStr(1));
            return s;
        }
        case 1: {
            // A declaration; object arrays are filled at once.
            const std::vector<int> classes = ObjectClasses(sc_.cls);
            Type t;
            switch (Pick({3, 3, 3, 1, 1})) {
            case 0:
                t = {Ty::Int};
                break;
            case 1:
                t = {Ty::Str};
                break;
            case 2:
                t = {Ty::Obj, classes[Below(static_cast<std::uint32_t>(classes.size()))]};
                break;
            case 3:
                t = {Ty::IntArr};
                break;
            default:
                t = {Ty::ObjArr, classes[Below(static_cast<std::uint32_t>(classes.size()))]};
                break;
            }
            s.k = SK::Decl;
            // An object-array declaration creates an array of 4 to 6 elements and fills every
            // element in a for loop. The loop's counter is slot params, the first counter, which
            // is free because declarations appear only at top level, where no loop is open.
            if (t.t == Ty::ObjArr) {
                s.a = std::make_unique<Expr>();
                s.a->k = EK::NewArr;
                s.a->type = t;
                s.a->iv = 4 + static_cast<std::int32_t>(Below(3));
                Charge(1);
                // The fill loop's body has to be generated before the
                // array is in view, so that it cannot read the array.
                Stmt fill;
                fill.k = SK::For;
                fill.slot = fn.params;
                fill.count = s.a->iv;
                // The stored element runs once per element, so it is generated with mult raised by
                // the array length and then restored.
                sc_.mult *= fill.count;
                Stmt store;
                store.k = SK::ElemStore;
                store.count = 1;  // the counter indexes the array as it is
                store.c = GenObj(t.cls, 1);
                sc_.mult /= fill.count;
                s.slot = NewLocal("a", t);
                store.a = std::make_unique<Expr>();
                store.a->k = EK::Local;
                store.a->type = t;
                store.a->iv = s.slot;
                store.b = std::make_unique<Expr>();
                store.b->k = EK::Local;
                store.b->type = {Ty::Int};
                store.b->iv = fn.params;
                fill.body.push_back(std::move(store));
                s.body.push_back(std::move(fill));
                // This makes sure the first counter is declared in the rendered body.
                Cur().counters = std::max(Cur().counters, 1);
            } else {
                s.a = t.t == Ty::Str ? Bounded(GenStr(1), 48) : Gen(t, 1);
                s.slot = NewLocal(t.t == Ty::Obj ? "o" : (t.t == Ty::IntArr ? "a" : "x"), t);
            }
            // The new local comes into view only now, after its initializer was generated, so the
            // initializer cannot read it.
            sc_.byKind[static_cast<int>(t.t)].push_back(s.slot);
            return s;
        }
        case 2: {
            const int slot = SlotAmong({Ty::Int, Ty::Str, Ty::IntArr, Ty::Obj},
                                       Below(static_cast<std::uint32_t>(assignable)));
            const Type t = fn.types[static_cast<std::size_t>(slot)];
            s.k = SK::Assign;
            s.slot = slot;
            if (t.t == Ty::Str) {
                // Appends of short texts, counted so that no string grows
                // without bound; anything else is cut to a few dozen bytes.
                long& appended = sc_.appends[slot];
                if (slot >= fn.params && appended + sc_.mult <= 64 && OneIn(2)) {
                    appended += sc_.mult;
                    Charge(2);
                    s.a = std::make_unique<Expr>();
                    s.a->k = EK::Concat;
                    s.a->type = {Ty::Str};
                    auto self = std::make_unique<Expr>();
                    self->k = EK::Local;
                    self->type = t;
                    self->iv = slot;
                    s.a->kids.push_back(std::move(self));
                    switch (Pick({2, 2, 1})) {
                    case 0:
                        s.a->kids.push_back(Leaf({Ty::Str}));
                        break;
                    case 1:
                        s.a->kids.push_back(Leaf({Ty::Int}));
                        break;
                    default: {
                        auto tag = std::make_unique<Expr>();
                        tag->k = EK::Native;
                        tag->iv = kTag;
                        tag->type = {Ty::Str};
                        tag->kids.push_back(nullptr);
                        tag->kids.push_back(GenInt(2));
                        s.a->kids.push_back(std::move(tag));
                        break;
                    }
                    }
                } else {
                    s.a = Bounded(GenStr(1), 48);
                    if (sc_.nesting == 0)
                        appended = 0;
                }
            } else {
                s.a = Gen(t, 1);
            }
            return s;
        }
        case 3: {
            const int slot =
                SlotAmong({Ty::IntArr, Ty::ObjArr}, Below(static_cast<std::uint32_t>(arrays)));
            const Type t = fn.types[static_cast<std::size_t>(slot)];
            s.k = SK::ElemStore;
            Charge(1);
            s.a = std::make_unique<Expr>();
            s.a->k = EK::Local;
            s.a->type = t;
            s.a->iv = slot;
            s.b = GenInt(1);
            s.c = t.t == Ty::IntArr ? GenInt(1) : GenObj(t.cls, 1);
            return s;
        }
        case 4: {
            // A call as a statement: void or value, script or native.
            s.k = SK::Eval;
            if (OneIn(5)) {
                Charge(1);
                s.a = std::make_unique<Expr>();
                s.a->k = EK::Native;
                s.a->kids.push_back(nullptr);
                // Keep natives are called only outside K0; K0's own methods always call Out.Twice.
                switch (sc_.cls > 0 ? Below(3) : 0) {
                case 0:
                    s.a->iv = kTwice;
                    s.a->type = {Ty::Int};
                    s.a->kids.push_back(GenInt(1));
                    break;
                case 1:
                    s.a->iv = kSame;
                    s.a->type = {Ty::Obj, 0};
                    s.a->kids.push_back(GenObj(0, 1));
                    break;
                default:
                    s.a->iv = kMix;
                    s.a->type = {Ty::Int};
                    s.a->kids.push_back(GenObj(0, 1));
                    s.a->kids.push_back(GenInt(1));
                    break;
                }
                return s;
            }
            s.a = GenCall({Ty::Void}, 0, true);
            if (s.a)
                return s;
            continue;
        }
        case 5: {
            s.k = SK::If;
            s.a = GenBool(1);
            ++sc_.nesting;
            s.body = GenBlock(1 + static_cast<int>(Below(3)), false);
            if (OneIn(2))
                s.other = GenBlock(1 + static_cast<int>(Below(2)), false);
            --sc_.nesting;
            return s;
        }
        case 6: {
            s.k = OneIn(2) ? SK::For : SK::While;
            // Picks a count from 0 to 4. Count 0 gives a loop that never runs its body, yet mult
            // still uses at least 1.
            s.count = static_cast<int>(Pick({1, 3, 3, 2, 1}));
            // The counter slot belongs to this nesting level, so nested loops never share a
            // counter.
            s.slot = fn.params + sc_.loops;
            Cur().counters = std::max(Cur().counters, sc_.loops + 1);
            Charge(3);
            const long mult = sc_.mult;
            sc_.mult *= std::max(1, s.count);
            ++sc_.loops;
            ++sc_.nesting;
            sc_.breakTargets.push_back('l');
            s.body = GenBlock(1 + static_cast<int>(Below(3)), false);
            sc_.breakTargets.pop_back();
            --sc_.nesting;
            --sc_.loops;
            sc_.mult = mult;
            return s;
        }
        case 7: {
            s.k = SK::Switch;
            s.a = GenInt(1);
            ++sc_.nesting;
            sc_.breakTargets.push_back('s');
            const int cases = 1 + static_cast<int>(Below(3));
            std::vector<int> used;
            // One of the cases + 1 clauses, drawn at random, is the default, so every switch has
            // one.
            const int defaultAt = static_cast<int>(Below(static_cast<std::uint32_t>(cases + 1)));
            for (int i = 0; i <= cases; ++i) {
                Clause clause;
                if (i != defaultAt) {
                    const int labels = OneIn(4) ? 2 : 1;
                    for (int l = 0; l < labels; ++l) {
                        // Labels are drawn in -2..6 and moved upward past any value already used:
                        // with 3 taken, a draw of 3 becomes 4. No label repeats within a switch.
                        int v = static_cast<int>(Below(9)) - 2;
                        while (std::find(used.begin(), used.end(), v) != used.end())
                            ++v;
                        used.push_back(v);
                        clause.values.push_back(v);
                    }
                }
                clause.body = GenBlock(static_cast<int>(Below(3)), false);
                clause.breaks = !OneIn(4);
                s.clauses.push_back(std::move(clause));
            }
            // A last label needs a statement to label.
            if (s.clauses.back().body.empty())
                s.clauses.back().breaks = true;
            sc_.breakTargets.pop_back();
            --sc_.nesting;
            return s;
        }
        case 8: {
            // if (c) break; / continue; inside a loop (or a switch for break).
            s.k = SK::If;
            s.a = GenBool(2);
            Stmt jump;
            jump.k = OneIn(2) ? SK::Break : SK::Continue;
            // continue is legal here only because some loop encloses the switch. When the switch
            // is the innermost target, half of those continues become breaks instead.
            if (jump.k == SK::Continue && sc_.breakTargets.back() == 's' && OneIn(2))
                jump.k = SK::Break;
            s.body.push_back(std::move(jump));
            return s;
        }
        case 9: {
            // An early return from a method.
            const Type ret = methods_[static_cast<std::size_t>(fn.method)].ret;
            s.k = SK::If;
            s.a = GenBool(2);
            Stmt back;
            back.k = SK::Return;
            if (ret.t != Ty::Void)
                back.a = ReturnValue(ret, 2);
            s.body.push_back(std::move(back));
            return s;
        }
        case 10: {
            const int m = meMembers[Below(static_cast<std::uint32_t>(meMembers.size()))];
            s.k = SK::MemberStore;
            s.slot = m;
            s.explicitMe = !classes_[static_cast<std::size_t>(sc_.cls)].isStatic && OneIn(3);
            s.a = members_[static_cast<std::size_t>(m)].t == Ty::Int ? GenInt(1)
                                                                     : Bounded(GenStr(1), 40);
            return s;
        }
        default: {
            // The field may belong to the local's class or to any of its bases.
            const int slot = fieldObjects[Below(static_cast<std::uint32_t>(fieldObjects.size()))];
            std::vector<int> fields;
            for (int c = fn.types[static_cast<std::size_t>(slot)].cls; c >= 0;
                 c = classes_[static_cast<std::size_t>(c)].parent)
                for (int m : classes_[static_cast<std::size_t>(c)].members)
                    fields.push_back(m);
            s.k = SK::FieldStore;
            s.slot = fields[Below(static_cast<std::uint32_t>(fields.size()))];
            Charge(1);
            s.b = std::make_unique<Expr>();
            s.b->k = EK::Local;
            s.b->type = fn.types[static_cast<std::size_t>(slot)];
            s.b->iv = slot;
            s.a = members_[static_cast<std::size_t>(s.slot)].t == Ty::Int ? GenInt(1)
                                                                          : Bounded(GenStr(1), 40);
            return s;
        }
        }
    }
    // Nothing else fitted: a print of a constant.
    s.k = SK::Eval;
    s.a = std::make_unique<Expr>();
    s.a->k = EK::Native;
    s.a->iv = kPrint;
    s.a->type = {Ty::Void};
    s.a->kids.push_back(nullptr);
    s.a->kids.push_back(Leaf({Ty::Str}));
    return s;
}

// Sets up the scope and fills one body. A method gets budget Cap(id) and may call only lower ids,
// its parameters in view. Run() may call every method and has kMainBudget. Three counter slots
// always follow the parameters, whether or not loops use them.
void Generator::GenerateFunction(int index, int statements) {
    Function& f = fns_[static_cast<std::size_t>(index)];
    sc_ = Scope();
    sc_.fn = index;
    sc_.cls = f.cls;
    if (f.method >= 0) {
        const Method& m = methods_[static_cast<std::size_t>(f.method)];
        sc_.rank = f.method;
        sc_.budget = Cap(f.method);
        for (const Type& p : m.params) {
            sc_.byKind[static_cast<int>(p.t)].push_back(static_cast<int>(f.types.size()));
            f.names.push_back("p" + std::to_string(f.names.size()));
            f.types.push_back(p);
        }
    } else {
        sc_.rank = static_cast<int>(methods_.size());
        sc_.budget = kMainBudget;
    }
    f.params = static_cast<int>(f.types.size());
    for (int i = 0; i < kMaxCounters; ++i) {
        f.names.push_back("i" + std::to_string(i));
        f.types.push_back({Ty::Int});
    }
    const long start = sc_.budget;
    // Declarations stand only at a function's top level, so that every
    // local is in view until the function ends. Run() goes on until the
    // program has its statements.
    std::vector<Stmt> body = GenBlock(statements, true);
    // Run() keeps adding top-level statements until the program-wide count reaches target_.
    while (f.method < 0 && statements_ < target_)
        body.push_back(GenStatement(true));
    Function& g = fns_[static_cast<std::size_t>(index)];
    g.body = std::move(body);
    // A non-void method always ends with a return of a fitting value, so every path returns one.
    if (g.method >= 0) {
        const Type ret = methods_[static_cast<std::size_t>(g.method)].ret;
        if (ret.t != Ty::Void) {
            ++statements_;
            Stmt back;
            back.k = SK::Return;
            back.a = ReturnValue(ret, 1);
            g.body.push_back(std::move(back));
        }
    }
    // The budget actually spent is recorded, at least 1. An "inherited" call is charged this cost.
    g.cost = std::max(1L, start - sc_.budget);
}

// ---------------------------------------------------------------------------
// Source

std::string Generator::TypeName(const Type& t) const {
    switch (t.t) {
    case Ty::Void:
        return "void";
    case Ty::Int:
        return "int";
    case Ty::Bool:
        return "bool";
    case Ty::Str:
        return "string";
    case Ty::Obj:
        return classes_[static_cast<std::size_t>(t.cls)].name;
    case Ty::IntArr:
        return "int[]";
    case Ty::ObjArr:
        return classes_[static_cast<std::size_t>(t.cls)].name + "[]";
    }
    return "?";
}

// Writes an expression as source, naming locals after the function in renderFn_. The guards on
// divisors, shifts and indexes here must match Eval exactly, or the model and the machine will
// disagree.
std::string Generator::Render(const Expr& e) const {
    auto kid = [&](std::size_t i) { return Render(*e.kids[i]); };
    auto args = [&](std::size_t from) {
        std::string out = "(";
        for (std::size_t i = from; i < e.kids.size(); ++i)
            out += (i > from ? ", " : "") + kid(i);
        return out + ")";
    };
    const Function& fn = fns_[static_cast<std::size_t>(renderFn_)];
    switch (e.k) {
    case EK::Int:
        return IntText(e.iv);
    case EK::Bool:
        return e.iv ? "true" : "false";
    case EK::Str:
        return "\"" + e.sv + "\"";
    case EK::Local:
        return fn.names[static_cast<std::size_t>(e.iv)];
    case EK::MeMember:
        return (e.explicitMe ? "me." : "") + members_[static_cast<std::size_t>(e.iv)].name;
    case EK::ObjMember:
        return kid(0) + "." + members_[static_cast<std::size_t>(e.iv)].name;
    case EK::Arith:
        switch (e.iv) {
        case '/':
        case '%':
            // The divisor (b % 7) + 8 lies in 2..14 and is never zero: "a / b" is rendered as "(a
            // / ((b % 7) + 8))".
            return "(" + kid(0) + " " + static_cast<char>(e.iv) + " ((" + kid(1) + " % 7) + 8))";
        case '<':
            return "(" + kid(0) + " << (" + kid(1) + " & 15))";
        case '>':
            // Masking the left side to 16 bits makes the shift result the same whatever the sign
            // of the value.
            return "((" + kid(0) + " & 65535) >> (" + kid(1) + " & 7))";
        default:
            return "(" + kid(0) + " " + static_cast<char>(e.iv) + " " + kid(1) + ")";
        }
    case EK::Cmp: {
        static const char* const kOps[] = {"<", "<=", ">", ">=", "==", "!="};
        return "(" + kid(0) + " " + kOps[e.iv] + " " + kid(1) + ")";
    }
    case EK::StrEq:
    case EK::ObjEq:
        return "(" + kid(0) + (e.iv ? " != " : " == ") + kid(1) + ")";
    case EK::And:
        return "(" + kid(0) + " and " + kid(1) + ")";
    case EK::Or:
        return "(" + kid(0) + " or " + kid(1) + ")";
    case EK::Not:
        return "(!" + kid(0) + ")";
    case EK::Neg:
        return "(-" + kid(0) + ")";
    case EK::Concat:
        return "(" + kid(0) + " + " + kid(1) + ")";
    case EK::Trunc:
        return "(" + kid(0) + ")[0, " + std::to_string(e.iv) + "]";
    case EK::Cast:
        return "cast<" + TypeName(e.type) + ">(" + kid(0) + ")";
    case EK::Call: {
        const Method& m = methods_[static_cast<std::size_t>(e.iv)];
        std::string object;
        if (e.via == Via::Object)
            object = kid(0) + ".";
        else if (e.via == Via::StaticClass)
            object = classes_[static_cast<std::size_t>(m.owner)].name + ".";
        else if (e.explicitMe)
            object = "me.";
        return object + m.name + args(1);
    }
    case EK::Inherited:
        return "inherited" + args(1);
    case EK::Native: {
        static const char* const kNames[] = {"Out.Print", "Out.Twice", "Out.Tag", "Keep.Same",
                                             "Keep.Mix"};
        return kNames[e.iv] + args(1);
    }
    case EK::New:
        return "new " + classes_[static_cast<std::size_t>(e.iv)].name + "()";
    case EK::Me:
        return "me";
    case EK::Index:
        // Every array has at least 4 elements, so "& 3" keeps the index in range.
        return kid(0) + "[(" + kid(1) + " & 3)]";
    case EK::Size:
        return kid(0) + ".size()";
    case EK::IsClass:
        return kid(0) + ".isclass(" + classes_[static_cast<std::size_t>(e.iv)].name + ")";
    case EK::NewArr:
        return e.type.t == Ty::IntArr
                   ? "new int[" + std::to_string(e.iv) + "]"
                   : "new " + classes_[static_cast<std::size_t>(e.type.cls)].name + "[" +
                         std::to_string(e.iv) + "]";
    }
    return "?";
}

void Generator::Render(const Stmt& s, int indent, std::string& out) const {
    const std::string pad(static_cast<std::size_t>(indent) * 2, ' ');
    const Function& fn = fns_[static_cast<std::size_t>(renderFn_)];
    auto block = [&](const std::vector<Stmt>& body) {
        out += "{\n";
        for (const Stmt& inner : body)
            Render(inner, indent + 1, out);
        out += pad + "}";
    };
    switch (s.k) {
    case SK::Decl:
        out += pad + TypeName(fn.types[static_cast<std::size_t>(s.slot)]) + " " +
               fn.names[static_cast<std::size_t>(s.slot)] + " = " + Render(*s.a) + ";\n";
        // An object-array declaration is followed at once by its fill loop, at the same indent.
        for (const Stmt& fill : s.body)
            Render(fill, indent, out);
        return;
    case SK::Assign:
        out += pad + fn.names[static_cast<std::size_t>(s.slot)] + " = " + Render(*s.a) + ";\n";
        return;
    case SK::MemberStore:
        out += pad + (s.explicitMe ? "me." : "") + members_[static_cast<std::size_t>(s.slot)].name +
               " = " + Render(*s.a) + ";\n";
        return;
    case SK::FieldStore:
        out += pad + Render(*s.b) + "." + members_[static_cast<std::size_t>(s.slot)].name + " = " +
               Render(*s.a) + ";\n";
        return;
    case SK::ElemStore: {
        // A fill loop's counter is in range already.
        const std::string index = s.count == 1 ? Render(*s.b) : "(" + Render(*s.b) + " & 3)";
        out += pad + Render(*s.a) + "[" + index + "] = " + Render(*s.c) + ";\n";
        return;
    }
    case SK::Eval:
        out += pad + Render(*s.a) + ";\n";
        return;
    case SK::If:
        out += pad + "if (" + Render(*s.a) + ") ";
        block(s.body);
        if (!s.other.empty()) {
            out += " else ";
            block(s.other);
        }
        out += "\n";
        return;
    case SK::For: {
        const std::string& i = fn.names[static_cast<std::size_t>(s.slot)];
        out +=
            pad + "for (" + i + " = 0; " + i + " < " + std::to_string(s.count) + "; " + i + "++) ";
        block(s.body);
        out += "\n";
        return;
    }
    case SK::While: {
        // The count goes up first, so that "continue" cannot skip it.
        const std::string& i = fn.names[static_cast<std::size_t>(s.slot)];
        // For example, count 2 with counter i0 renders "i0 = 0; while (i0 < 2) { i0++; … }".
        out += pad + i + " = 0;\n" + pad + "while (" + i + " < " + std::to_string(s.count) +
               ") {\n" + pad + "  " + i + "++;\n";
        for (const Stmt& inner : s.body)
            Render(inner, indent + 1, out);
        out += pad + "}\n";
        return;
    }
    case SK::Switch:
        out += pad + "switch (" + Render(*s.a) + ") {\n";
        for (const Clause& clause : s.clauses) {
            if (clause.values.empty())
                out += pad + "default:\n";
            for (int v : clause.values)
                out += pad + "case " + IntText(v) + ":\n";
            for (const Stmt& inner : clause.body)
                Render(inner, indent + 1, out);
            if (clause.breaks)
                out += pad + "  break;\n";
        }
        out += pad + "}\n";
        return;
    case SK::Return:
        out += pad + (s.a ? "return " + Render(*s.a) + ";\n" : "return;\n");
        return;
    case SK::Break:
        out += pad + "break;\n";
        return;
    case SK::Continue:
        out += pad + "continue;\n";
        return;
    }
}

// Writes the whole program. The static class Out with its natives comes first, then each class in
// order. The class Keep follows K0, whose class it names. Each body declares its used loop
// counters before its statements.
std::string Generator::RenderProgram() const {
    std::string out =
        "static class Out {\n"
        "  public native void Print(string s);\n"
        "  public native int Twice(int x);\n"
        "  public native string Tag(int x);\n"
        "};\n";
    for (std::size_t c = 0; c < classes_.size(); ++c) {
        const ClassDef& cls = classes_[c];
        out += std::string(cls.isStatic ? "static " : "") + "class " + cls.name;
        if (cls.parent >= 0)
            out += " isclass " + classes_[static_cast<std::size_t>(cls.parent)].name;
        out += " {\n";
        for (int m : cls.members) {
            const Member& member = members_[static_cast<std::size_t>(m)];
            out += "  public " + std::string(member.t == Ty::Int ? "int " : "string ") +
                   member.name + " = " +
                   (member.t == Ty::Int ? IntText(member.init) : "\"" + member.text + "\"") + ";\n";
        }
        // impl is ordered by method id, so a class's methods appear in a fixed order.
        for (const auto& [method, index] : cls.impl) {
            const Method& m = methods_[static_cast<std::size_t>(method)];
            const Function& f = fns_[static_cast<std::size_t>(index)];
            renderFn_ = index;
            out += "  public " + TypeName(m.ret) + " " + m.name + "(";
            for (int p = 0; p < f.params; ++p)
                out += (p ? ", " : "") + TypeName(f.types[static_cast<std::size_t>(p)]) + " " +
                       f.names[static_cast<std::size_t>(p)];
            out += ") {\n";
            for (int i = 0; i < f.counters; ++i)
                out += "    int " + f.names[static_cast<std::size_t>(f.params + i)] + ";\n";
            for (const Stmt& s : f.body)
                Render(s, 2, out);
            out += "  }\n";
        }
        if (cls.isMain) {
            const Function& f = fns_[static_cast<std::size_t>(run_)];
            renderFn_ = run_;
            out += "  public void Run() {\n";
            for (int i = 0; i < f.counters; ++i)
                out += "    int " + f.names[static_cast<std::size_t>(f.params + i)] + ";\n";
            for (const Stmt& s : f.body)
                Render(s, 2, out);
            out += "  }\n";
        }
        out += "};\n";
        if (c == 0)
            out +=
                "static class Keep {\n"
                "  public native K0 Same(K0 k);\n"
                "  public native int Mix(K0 k, int x);\n"
                "};\n";
    }
    return out;
}

// ---------------------------------------------------------------------------
// The model's run

void Generator::Work() {
    // One unit per evaluated expression, statement and loop pass. Past a million units the model
    // gives up, and the program is marked unusable.
    if (++work_ > 1000000)
        throw ModelLimit();
}

// Returns the nearest implementation of the method, searching from cls up through its parents.
int Generator::FindImpl(int cls, int method) const {
    for (int c = cls; c >= 0; c = classes_[static_cast<std::size_t>(c)].parent) {
        const auto it = classes_[static_cast<std::size_t>(c)].impl.find(method);
        if (it != classes_[static_cast<std::size_t>(c)].impl.end())
            return it->second;
    }
    std::abort();  // the generator's own tables are inconsistent
}

// A fresh instance with every member of the class's layout set to its declared initial value.
std::shared_ptr<Obj> Generator::NewObject(int cls) {
    auto o = std::make_shared<Obj>();
    o->cls = cls;
    o->m.resize(classes_[static_cast<std::size_t>(cls)].layout.size());
    for (std::size_t i = 0; i < o->m.size(); ++i) {
        const Member& member =
            members_[static_cast<std::size_t>(classes_[static_cast<std::size_t>(cls)].layout[i])];
        o->m[i].i = member.init;
        if (member.t == Ty::Str)
            o->m[i].s = member.text;
    }
    return o;
}

Value Generator::Invoke(int fn, const std::shared_ptr<Obj>& me, std::vector<Value> args) {
    // Frames are held by reference while their callees run: no reallocation.
    if (frames_.size() >= kMaxFrames)
        throw ModelLimit();
    // Slots beyond the arguments start as empty Values: 0, an empty string or null. A function
    // that returns no value yields an empty Value.
    const Function& f = fns_[static_cast<std::size_t>(fn)];
    Frame frame;
    frame.fn = fn;
    frame.me = me;
    frame.v.resize(f.types.size());
    for (std::size_t i = 0; i < args.size(); ++i)
        frame.v[i] = std::move(args[i]);
    frames_.push_back(std::move(frame));
    (void)ExecBlock(f.body);
    Value result = std::move(frames_.back().result);
    frames_.pop_back();
    return result;
}

Value Generator::Eval(const Expr& e) {
    Work();
    // This reference stays valid across nested calls, because frames_ is reserved for kMaxFrames
    // entries and Invoke throws before it would grow beyond them.
    Frame& frame = frames_.back();
    auto num = [&](std::size_t i) { return Eval(*e.kids[i]).i; };
    Value v;
    switch (e.k) {
    case EK::Int:
    case EK::Bool:
        v.i = e.iv;
        return v;
    case EK::Str:
        v.s = e.sv;
        return v;
    case EK::Local:
        return frame.v[static_cast<std::size_t>(e.iv)];
    case EK::MeMember:
        // In a static class, me is the instance held in statics_.
        return Field(*frame.me, e.iv);
    case EK::ObjMember:
        return Field(*Eval(*e.kids[0]).o, e.iv);
    case EK::Arith: {
        const std::int64_t a = num(0);
        const std::int64_t b = num(1);
        switch (e.iv) {
        case '+':
            v.i = Wrap(a + b);
            break;
        case '-':
            v.i = Wrap(a - b);
            break;
        case '*':
            v.i = Wrap(a * b);
            break;
        case '&':
            v.i = Wrap(a & b);
            break;
        case '|':
            v.i = Wrap(a | b);
            break;
        case '^':
            v.i = Wrap(a ^ b);
            break;
        case '/':
            v.i = Wrap(a / (b % 7 + 8));
            break;
        case '%':
            v.i = Wrap(a % (b % 7 + 8));
            break;
        case '<':
            // The value is shifted as unsigned 32 bits: a = -1 with b = 4 gives 0xFFFFFFF0, which
            // is -16.
            v.i = Wrap(static_cast<std::uint32_t>(a) << (b & 15));
            break;
        default:
            // a = -1 with b = 3 gives 65535 >> 3 = 8191.
            v.i = Wrap((a & 65535) >> (b & 7));
            break;
        }
        return v;
    }
    case EK::Cmp: {
        const std::int32_t a = num(0);
        const std::int32_t b = num(1);
        const bool results[] = {a<b, a <= b, a> b, a >= b, a == b, a != b};
        v.i = results[e.iv];
        return v;
    }
    case EK::StrEq: {
        const std::string a = Eval(*e.kids[0]).s;
        const std::string b = Eval(*e.kids[1]).s;
        // iv 1 inverts the equality, so the expression computes !=.
        v.i = (a == b) != (e.iv != 0);
        return v;
    }
    case EK::ObjEq: {
        const auto a = Eval(*e.kids[0]).o;
        const auto b = Eval(*e.kids[1]).o;
        // Objects compare by identity.
        v.i = (a == b) != (e.iv != 0);
        return v;
    }
    case EK::And:
        // The second operand is evaluated only when the first one leaves the result open.
        v.i = num(0) != 0 && num(1) != 0;
        return v;
    case EK::Or:
        v.i = num(0) != 0 || num(1) != 0;
        return v;
    case EK::Not:
        v.i = num(0) == 0;
        return v;
    case EK::Neg:
        v.i = Wrap(-static_cast<std::int64_t>(num(0)));
        return v;
    case EK::Concat: {
        v = Eval(*e.kids[0]);
        const Value b = Eval(*e.kids[1]);
        // The right operand is turned into text by its static type: ints in decimal, bools as true
        // or false.
        switch (e.kids[1]->type.t) {
        case Ty::Int:
            v.s += std::to_string(b.i);
            break;
        case Ty::Bool:
            v.s += b.i ? "true" : "false";
            break;
        default:
            v.s += b.s;
            break;
        }
        // A string over 200000 characters stops the model run.
        if (v.s.size() > 200000)
            throw ModelLimit();
        return v;
    }
    case EK::Cast:
        // Casts in generated code are only upcasts, so the value passes through unchanged.
        return Eval(*e.kids[0]);
    case EK::Trunc:
        v = Eval(*e.kids[0]);
        if (v.s.size() > static_cast<std::size_t>(e.iv))
            v.s.resize(static_cast<std::size_t>(e.iv));
        return v;
    case EK::Call:
    case EK::Inherited: {
        const Method& m = methods_[static_cast<std::size_t>(e.iv)];
        std::shared_ptr<Obj> object;
        int impl;
        if (e.k == EK::Inherited) {
            object = frame.me;
            const Function& current = fns_[static_cast<std::size_t>(frame.fn)];
            // inherited dispatches from the parent of the class of the running function, not from
            // the parent of me's class.
            impl = FindImpl(classes_[static_cast<std::size_t>(current.cls)].parent, e.iv);
        } else {
            if (e.via == Via::Object)
                object = Eval(*e.kids[0]).o;
            else if (e.via == Via::StaticClass)
                object = statics_[m.owner];
            else
                object = frames_.back().me;
            impl = FindImpl(object->cls, e.iv);
        }
        std::vector<Value> args;
        for (std::size_t i = 1; i < e.kids.size(); ++i) {
            Value a = Eval(*e.kids[i]);
            // This is the conversion of an int argument to text for a string parameter, as
            // generated by GenArgs.
            if (m.params[i - 1].t == Ty::Str && e.kids[i]->type.t == Ty::Int)
                a.s = std::to_string(a.i);
            args.push_back(std::move(a));
        }
        return Invoke(impl, object, std::move(args));
    }
    case EK::Native: {
        std::vector<Value> args;
        for (std::size_t i = 1; i < e.kids.size(); ++i)
            args.push_back(Eval(*e.kids[i]));
        switch (e.iv) {
        case kPrint:
            printed_.push_back(args[0].s);
            break;
        case kTwice:
            v.i = Wrap(2 * static_cast<std::int64_t>(args[0].i));
            break;
        case kTag:
            v.s = "t" + std::to_string(args[0].i);
            break;
        case kSame:
            v.o = args[0].o;
            break;
        default: {
            std::int64_t sum = 0;
            // The character sum of the class name matches what KeepMix computes from the real
            // class.
            for (char c : classes_[static_cast<std::size_t>(args[0].o->cls)].name)
                sum += c;
            v.i = Wrap(3 * static_cast<std::int64_t>(args[1].i) + sum);
            break;
        }
        }
        return v;
    }
    case EK::New:
        v.o = NewObject(e.iv);
        return v;
    case EK::Me:
        v.o = frame.me;
        return v;
    case EK::Index: {
        const Value array = Eval(*e.kids[0]);
        // The same masking as Render, so any index falls within the four guaranteed elements.
        const std::int32_t i = num(1) & 3;
        return (*array.a)[static_cast<std::size_t>(i)];
    }
    case EK::Size:
        v.i = static_cast<std::int32_t>(Eval(*e.kids[0]).a->size());
        return v;
    case EK::IsClass:
        v.i = Derives(Eval(*e.kids[0]).o->cls, e.iv);
        return v;
    case EK::NewArr:
        v.a = std::make_shared<std::vector<Value>>(static_cast<std::size_t>(e.iv));
        return v;
    }
    return v;
}

Flow Generator::ExecBlock(const std::vector<Stmt>& body) {
    for (const Stmt& s : body) {
        const Flow flow = Exec(s);
        if (flow != Flow::Normal)
            return flow;
    }
    return Flow::Normal;
}

// Runs one statement in the current frame and reports how it ended.
Flow Generator::Exec(const Stmt& s) {
    Work();
    switch (s.k) {
    case SK::Decl:
    case SK::Assign: {
        Value v = Eval(*s.a);
        frames_.back().v[static_cast<std::size_t>(s.slot)] = std::move(v);
        // An object-array declaration runs its fill loop right after the store.
        return s.k == SK::Decl ? ExecBlock(s.body) : Flow::Normal;
    }
    case SK::MemberStore: {
        Value v = Eval(*s.a);
        Field(*frames_.back().me, s.slot) = std::move(v);
        return Flow::Normal;
    }
    case SK::FieldStore: {
        const std::shared_ptr<Obj> object = Eval(*s.b).o;
        Value v = Eval(*s.a);
        Field(*object, s.slot) = std::move(v);
        return Flow::Normal;
    }
    case SK::ElemStore: {
        const Value array = Eval(*s.a);
        // A fill loop's counter is used as the index directly; any other index is masked with & 3,
        // as Render writes it.
        const std::int32_t i = s.count == 1 ? Eval(*s.b).i : Eval(*s.b).i & 3;
        Value v = Eval(*s.c);
        (*array.a)[static_cast<std::size_t>(i)] = std::move(v);
        return Flow::Normal;
    }
    case SK::Eval:
        (void)Eval(*s.a);
        return Flow::Normal;
    case SK::If:
        if (Eval(*s.a).i != 0)
            return ExecBlock(s.body);
        return ExecBlock(s.other);
    case SK::For:
    case SK::While: {
        auto counter = [&]() -> std::int32_t& {
            return frames_.back().v[static_cast<std::size_t>(s.slot)].i;
        };
        // A while loop counts up before its body, and a for loop after it. A Continue skips
        // nothing either way, because the for increment still runs after the body returns.
        for (counter() = 0; counter() < s.count;) {
            Work();
            if (s.k == SK::While)
                ++counter();
            const Flow flow = ExecBlock(s.body);
            if (flow == Flow::Break)
                break;
            if (flow == Flow::Return)
                return flow;
            if (s.k == SK::For)
                ++counter();
        }
        return Flow::Normal;
    }
    case SK::Switch: {
        const std::int32_t selector = Eval(*s.a).i;
        // Execution starts at the first clause that lists the selector, or else at the default,
        // which every generated switch has. Clauses run on until one breaks. A Break ends the
        // switch normally, while Continue and Return pass outward.
        std::size_t start = s.clauses.size();
        for (std::size_t c = 0; c < s.clauses.size() && start == s.clauses.size(); ++c)
            for (int v : s.clauses[c].values)
                if (v == selector)
                    start = c;
        if (start == s.clauses.size())
            for (std::size_t c = 0; c < s.clauses.size(); ++c)
                if (s.clauses[c].values.empty())
                    start = c;
        for (std::size_t c = start; c < s.clauses.size(); ++c) {
            const Flow flow = ExecBlock(s.clauses[c].body);
            if (flow == Flow::Break)
                return Flow::Normal;
            if (flow != Flow::Normal)
                return flow;
            if (s.clauses[c].breaks)
                break;
        }
        return Flow::Normal;
    }
    case SK::Return:
        if (s.a)
            frames_.back().result = Eval(*s.a);
        return Flow::Return;
    case SK::Break:
        return Flow::Break;
    case SK::Continue:
        return Flow::Continue;
    }
    return Flow::Normal;
}

// The statement count is raised to at least 10. Every method gets one to four statements, and
// Run() gets the rest. The finished program is then run in the model. Hitting a model limit marks
// the program unusable but keeps what was printed up to that point.
GeneratedProgram Generator::Make(int statements) {
    statements = std::max(statements, 10);
    MakeClasses(statements);
    // Method bodies first, in file order, so that an override's "inherited"
    // knows the work of the version it calls; Run() takes what is left.
    for (std::size_t i = 0; i < fns_.size(); ++i)
        if (static_cast<int>(i) != run_)
            GenerateFunction(static_cast<int>(i), 1 + static_cast<int>(Below(4)));
    target_ = statements;
    GenerateFunction(run_, 5);

    GeneratedProgram program;
    program.statements = statements_;
    program.source = RenderProgram();
    // This reserve lets Eval hold frame references safely.
    frames_.reserve(kMaxFrames);
    try {
        for (std::size_t c = 0; c < classes_.size(); ++c)
            if (classes_[c].isStatic)
                statics_[static_cast<int>(c)] = NewObject(static_cast<int>(c));
        (void)Invoke(run_, NewObject(main_), {});
    } catch (const ModelLimit&) {
        program.usable = false;
    }
    program.expected = std::move(printed_);
    return program;
}

}  // namespace

GeneratedProgram GenerateProgram(ChoiceSource& choices, int statements) {
    return Generator(choices).Make(statements);
}

GeneratedProgram GenerateProgram(std::uint64_t seed, int statements) {
    SeededChoices choices(seed);
    return GenerateProgram(choices, statements);
}

// ---------------------------------------------------------------------------
// The runner

namespace {

using namespace GSRuntime;

// Where the natives and the print hook write during one RunProgram. Both are null outside it, and
// then the natives record nothing.
std::vector<std::string>* g_printed = nullptr;
std::string* g_messages = nullptr;

// Appends one formatted message line to the run's log. Any text past 1023 characters is cut off by
// vsnprintf.
void CaptureMessage(const char* format, ...) {
    if (!g_messages)
        return;
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    *g_messages += std::string(line) + "\n";
}

GSString* StringArgument(GSStack* stack, int index) {
    const GSHandle h = stack->CurrentFrame().Variable(index);
    // A null handle, or an object that is not a string, gives null.
    return h ? dynamic_cast<GSString*>(GSScriptInstance::GetObject(h)) : nullptr;
}

std::int32_t IntArgument(GSStack* stack, int index) {
    return static_cast<std::int32_t>(stack->CurrentFrame().Variable(index));
}

std::int32_t OutPrint(GSContext*, GSStack* stack) {
    const GSString* s = StringArgument(stack, 1);
    // A null string argument is recorded as "<null>".
    if (g_printed)
        g_printed->push_back(s ? s->Text().Text() : "<null>");
    return 0;
}

std::int32_t OutTwice(GSContext*, GSStack* stack) {
    // Doubling is done in unsigned arithmetic, so it wraps as the model's Wrap(2 * x) does.
    stack->PushValue(static_cast<std::uint32_t>(IntArgument(stack, 1)) * 2u);
    return 0;
}

std::int32_t OutTag(GSContext* context, GSStack* stack) {
    GSContext* current = GSContext::GetCurrent();
    const std::string text = "t" + std::to_string(IntArgument(stack, 1));
    stack->PushValue((new GSString(current ? current : context, text.c_str()))->GetScriptData());
    return 0;
}

// Hands its object back with a reference of its own.
std::int32_t KeepSame(GSContext*, GSStack* stack) {
    const GSHandle h = stack->CurrentFrame().Variable(1);
    GSScriptInstance::AddRefHandle(h);
    stack->PushValue(h);
    return 0;
}

// 3x plus the sum of the bytes of the object's class name: a handle passed
// in the wrong place shows in the result.
std::int32_t KeepMix(GSContext*, GSStack* stack) {
    const GSScriptInstance* header =
        GSScriptInstance::FromHandle(stack->CurrentFrame().Variable(1));
    std::uint32_t sum = 0;
    if (header && header->GetClass())
        for (char c : header->GetClass()->Name())
            sum += static_cast<std::uint32_t>(static_cast<std::int32_t>(c));
    // The sum and product wrap modulo 2^32, like the model's Wrap. Each name byte is widened as a
    // signed char, as the model adds its chars.
    stack->PushValue(static_cast<std::uint32_t>(IntArgument(stack, 2)) * 3u + sum);
    return 0;
}

// The signatures must match the native declarations that RenderProgram writes for Out and Keep.
// They are registered anew for each run, because machine.Init() drops them at the end.
void RegisterNatives() {
    GSMachine& machine = GSMachine::Get();
    machine.AddNativeFunction(new GSCNativeFunction("Out", "$void@Out::Print(string)", OutPrint));
    machine.AddNativeFunction(new GSCNativeFunction("Out", "$int@Out::Twice(int)", OutTwice));
    machine.AddNativeFunction(new GSCNativeFunction("Out", "$string@Out::Tag(int)", OutTag));
    machine.AddNativeFunction(new GSCNativeFunction("Keep", "$K0@Keep::Same(K0)", KeepSame));
    machine.AddNativeFunction(new GSCNativeFunction("Keep", "$int@Keep::Mix(K0,int)", KeepMix));
}

}  // namespace

// Writes the source as prog.gs in folder, compiles it and collects the compiler's log. Only when
// the compile succeeds does it load prog.gsl and call Main.Run() on a new instance, with print
// output and messages captured. It reports a leak when the live object count or context cells
// differ from before the run.
ProgramRun RunProgram(const std::string& source, const std::string& folder) {
    namespace fs = std::filesystem;
    ProgramRun run;
    const std::size_t objectsBefore = GSObjectReference::LiveCount();
    const std::size_t cellsBefore = Nimb::GSContextHeap().LiveCount();
    const fs::path path = fs::path(folder) / "prog.gs";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << source;
    }
    GSCompiler::CompileLog log;
    GSCompiler::IncludePathList none;
    // Any compile error returns the run with compiled false and the log filled.
    const int errors = CompileScriptFile(path.c_str(), folder.c_str(), none, &log);
    while (const char* line = log.PopLine())
        run.log += std::string(line) + "\n";
    // Clearing the include path list keeps one run's paths out of the next.
    GSCompiler::GetIncludePaths().DeleteAll();
    if (errors != 0)
        return run;
    run.compiled = true;

    const ScriptPrintFunction oldHook = ScriptPrintHook;
    ScriptPrintHook = CaptureMessage;
    g_messages = &run.log;
    g_printed = &run.printed;
    GSMachine& machine = GSMachine::Get();
    RegisterNatives();
    // AddLibrary fills in the two ids under which GetLibrary then finds the library.
    std::uint32_t ids[2] = {0, 0};
    GSLibrary* library = machine.AddLibrary(nullptr, folder.c_str(), "prog.gsl", ids)
                             ? machine.GetLibrary(ids[0], ids[1])
                             : nullptr;
    GSClass* main = library ? library->FindClass("Main") : nullptr;
    if (main) {
        auto* context = new GSContext;
        auto* object = new GSObject;
        // Run() is called only when the object could take on Main's class in the context.
        if (object->SetScriptClass(main, context)) {
            GSContext::SetCurrent(context);
            run.ran =
                GSClass::CallFunction(main, GSScriptInstance::FromHandle(object->GetScriptData()),
                                      context, "$void@Main::Run()");
            run.runBytes = GetRunBytes();
        }
        delete object;
        delete context;
        // The current context is cleared only after the context is deleted, so no later native
        // sees it.
        GSContext::SetCurrent(nullptr);
    } else {
        run.log += "the library did not load\n";
    }
    machine.Init();  // forgets the library and the natives
    g_printed = nullptr;
    g_messages = nullptr;
    ScriptPrintHook = oldHook;
    // Any object or context cell left alive after the machine has been reset counts as a leak.
    run.leaked = GSObjectReference::LiveCount() != objectsBefore ||
                 Nimb::GSContextHeap().LiveCount() != cellsBefore;
    return run;
}

}  // namespace script_test
