// A generator of long script functions for the runtime tests: Main.Run()
// with a given number of statements mixing script and native calls whose
// results pass straight on, string concatenation, conditions, loops and
// switches. It uses the Out and Box classes of kPreamble, which goes before
// it, and the built-in Str natives. The same seed gives the same source.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace script_test {

// The built-in library and the classes the generated code calls: Out's
// natives are the caller's to register.
constexpr const char* kPreamble = R"(include "gs.gs"
class Box {
  public string label = "box";
  public string Name() { return label; }
  public Box Next() { Box b = new Box(); b.label = label + "+"; return b; }
};
static class Out {
  public native void Print(string s);
  public native string Name();
  public native Box Same(Box b);
};
)";

inline std::string GeneratedScript(int statements, std::uint32_t seed,
                                   const std::string& className = "Main") {
    std::uint32_t state = seed;
    auto next = [&state](std::uint32_t n) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    };
    std::string out = "class " + className +
                      " {\n"
                      "  string S() { return \"x\"; }\n"
                      "  string H() { return \"h\"; }\n"
                      "  string G(string t) { return \"<\" + t + \">\"; }\n"
                      "  void P(string t) { Out.Print(t); }\n"
                      "  Box NewBox() { return new Box(); }\n"
                      "  string[] Words() { return Str.Tokens(\"a b c\", \"\"); }\n"
                      "  int Count(string[] a) { return a.size(); }\n"
                      "  string Second(string[] a) { return a[1]; }\n"
                      "  int Len(string t) { return t.size(); }\n"
                      "  public void Run() {\n"
                      "    int i = 0, n = 1;\n"
                      "    string s = \"s\", t = \"t\";\n"
                      "    Box b;\n"
                      "    string[] a = new string[2];\n";
    for (int k = 0; k < statements; ++k) {
        const std::string c = std::to_string(next(9) + 1);
        switch (next(12)) {
        case 0:
            out += "    s = G(H()) + Str.UnpackString(t);\n";
            break;
        case 1:
            out += "    Out.Print(G(s) + n);\n";
            break;
        case 2:
            out += "    n = n + Count(Str.Tokens(s + \" \" + G(S()), \"\"));\n";
            break;
        case 3:
            out += "    if (n > " + c + ") { n = n - " + c +
                   "; s = H(); } else { t = s + G(Out.Name()); }\n";
            break;
        case 4:
            out += "    i = 0;\n    while (i < 3) { n = n + Len(G(S())); i++; }\n";
            break;
        case 5:
            out +=
                "    switch (n % 4) { case 0: s = H(); break; case 1: s = Out.Name(); "
                "break; default: s = G(S()); break; }\n";
            break;
        case 6:
            out += "    b = NewBox().Next();\n    Out.Print(b.Name() + Len(b.Next().Name()));\n";
            break;
        case 7:
            out += "    P(Second(Words()));\n";
            break;
        case 8:
            out += "    n = Str.Find(G(s), \"h\", 0) + Str.ToInt(\"" + c + "\");\n";
            break;
        case 9:
            out += "    a[0] = G(H());\n    a[1] = Out.Name();\n    t = a[0] + a[1];\n";
            break;
        case 10:
            out += "    Out.Print(Out.Same(NewBox()).Name());\n";
            break;
        default:
            out += "    for (i = 0; i < 2; i++) { if (Len(t) > " + c +
                   ") t = S(); else t = t + H(); }\n";
            break;
        }
    }
    out += "    Out.Print(s + t + n);\n  }\n};\n";
    return out;
}

// Functions written the way authors write them: void calls (script and
// native, on me, on objects and virtual) between calls that take call
// results as handles with more arguments after them, use them as the object
// of the next call, store them into arrays and return them; chains of calls
// on results; with branches, loops and switches, or as straight code only.
// Each class name gets its own two node classes (the second overrides the
// first). Run() prints its last counts; the same seed gives the same
// source.
inline std::string MixedCallsScript(int statements, std::uint32_t seed,
                                    const std::string& className = "Main", bool branches = true) {
    std::uint32_t state = seed;
    auto next = [&state](std::uint32_t n) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    };
    const std::string a = className + "A";
    const std::string b = className + "B";
    std::string out =
        "class " + a +
        " {\n  public int v = 1;\n  public int Val(int x) { return x + v; }\n  public " + a +
        " Self() { return me; }\n  public void Touch() { v = (v + 1) % 7; }\n  public " + a +
        " With(" + a + " o, int n) { o.v = n % 5; return o; }\n};\n" + "class " + b + " isclass " +
        a +
        " {\n  public int Val(int x) { return x * 2 + v; }\n  public void Touch() { v = (v + 3) % "
        "7; }\n};\n" +
        "class " + className + " {\n  int count;\n  int G() { return 3; }\n  " + a +
        " Make(int k) {\n    " + a + " o;\n    if (k % 2 == 0) o = new " + a + "(); else o = new " +
        b + "();\n    return o;\n  }\n  int H(int x, " + a +
        " o, int y) { return (x + y + o.Val(1)) % 97; }\n" +
        "  void V() { count = (count + 1) % 1000; }\n" + "  void Note(" + a +
        " o, int k) { o.Touch(); }\n" + "  string Name(" + a +
        " o, int k) { return \"n\" + (k % 10) + o.v; }\n" + "  " + a +
        " Back(int k) { V(); return Make(k).With(Make(k + 1), G()); }\n" +
        "  int Sum(int k) { Out.Print(\"s\"); V(); return H(k, Make(k), G()); }\n" +
        "  public void Run() {\n    int i = 0, n = 1;\n    string s = \"s\";\n    " + a +
        "[] nodes = new " + a + "[2];\n    nodes[0] = Make(0);\n    nodes[1] = Make(1);\n";
    // Straight statements, then those that branch.
    const std::vector<std::string> straight = {
        "V();",
        "Out.Print(\"p\" + n);",
        "nodes[n % 2].Touch();",
        "Note(Make(n), G());",
        "n = H(n % 7, Make(n), G());",
        "n = (G() + Make(n).Self().Val(n % 5)) % 97;",
        "nodes[n % 2] = Make(n).With(Make(n + 1), G());",
        "s = Name(Make(n), H(1, Make(0), G()));",
        "n = (Back(n).Val(1) + Sum(n % 4)) % 97;",
        "n = H(G(), Make(n).With(nodes[0], n), H(n, Make(1), G()));",
        "Out.Print(Name(nodes[1].Self(), G()) + s);"};
    const std::vector<std::string> branching = {
        "if (n > 40) { V(); Out.Print(\"x\"); } else { n = (n + H(1, Make(2), G())) % 97; }",
        "if (G() > 5) { V(); } n = H(n % 3, Make(n), G());",
        "for (i = 0; i < 2; i++) { V(); n = (n + H(i, Make(i).Self(), G())) % 97; }",
        "i = 0; while (i < 2) { i++; if (i == 1) Note(Make(i), n); n = (n + Make(i).Val(G())) % "
        "97; }",
        "switch (n % 3) { case 0: V(); break; case 1: n = (n + Make(n).With(Make(1), G()).Val(1)) "
        "% 97; "
        "break; default: Out.Print(Name(Make(n), G())); break; }"};
    for (int k = 0; k < statements; ++k) {
        const std::uint32_t pick = next(branches ? 17 : 12);
        if (pick < straight.size()) {
            out += "    " + straight[pick] + "\n";
        } else if (pick == straight.size()) {
            // A chain of calls on results, 1 to 30 long.
            std::string chain = "Make(n)";
            for (std::uint32_t c = next(30); c > 0; --c)
                chain += next(2) ? ".Self()" : ".With(Make(" + std::to_string(c) + "), n)";
            out += "    n = (n + " + chain + ".Val(n % 4)) % 97;\n";
        } else {
            out += "    " + branching[pick - straight.size() - 1] + "\n";
        }
    }
    out += "    Out.Print(\"end \" + n + \" \" + count + \" \" + s);\n  }\n};\n";
    return out;
}

// A library of many small classes: K0..K<classes-1>, each with an F() that
// returns its number, and Main, whose functions hold 500 call sites
// "t = t + (new K<i>()).F();" each, five per class in all. Main.Run()
// returns their sum, 5 * (0 + 1 + ... + classes-1).
inline std::string ManyClassesScript(int classes) {
    constexpr int kSitesPerClass = 5;
    constexpr int kSitesPerFunction = 500;
    std::string out;
    for (int c = 0; c < classes; ++c) {
        const std::string k = std::to_string(c);
        out += "class K" + k + " { public int F() { return " + k + "; } };\n";
    }
    out += "class Main {\n";
    const int sites = classes * kSitesPerClass;
    int functions = 0;
    for (int s = 0; s < sites; ++functions) {
        out += "  int R" + std::to_string(functions) + "() {\n    int t = 0;\n";
        for (int end = std::min(sites, s + kSitesPerFunction); s < end; ++s)
            out += "    t = t + (new K" + std::to_string(s % classes) + "()).F();\n";
        out += "    return t;\n  }\n";
    }
    out += "  public int Run() {\n    int t = 0;\n";
    for (int f = 0; f < functions; ++f)
        out += "    t = t + R" + std::to_string(f) + "();\n";
    out += "    return t;\n  }\n};\n";
    return out;
}

// A base and a derived class of many methods each, the derived overriding
// every one: Base's F<i>() returns i, Main's returns i + 1, and Main.Run()
// calls each on me and returns the sum, methods * (methods + 1) / 2.
inline std::string ManyMethodsScript(int methods) {
    std::string base = "class Base {\n";
    std::string derived = "class Main isclass Base {\n";
    std::string run = "  public int Run() {\n    int t = 0;\n";
    for (int i = 0; i < methods; ++i) {
        const std::string f = "F" + std::to_string(i) + "()";
        base += "  public int " + f + " { return " + std::to_string(i) + "; }\n";
        derived += "  public int " + f + " { return " + std::to_string(i + 1) + "; }\n";
        run += "    t = t + " + f + ";\n";
    }
    return base + "};\n" + derived + run + "    return t;\n  }\n};\n";
}

}  // namespace script_test
