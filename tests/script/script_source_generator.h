// A generator of long script functions for the runtime tests: Main.Run()
// with a given number of statements mixing script and native calls whose
// results pass straight on, string concatenation, conditions, loops and
// switches. It uses the Out and Box classes of kPreamble, which goes before
// it, and the built-in Str natives. The same seed gives the same source.
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace script_test
