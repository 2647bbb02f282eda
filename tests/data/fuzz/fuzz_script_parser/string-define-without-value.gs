class B { public int x; public void F(int i) {} thread void T() {} };
static class S { public define int K = 0 *!3; };
class A isclass B {
 define string F =- "d";
 int Hti(n i, string s) { switch (i) { case S.K: bre>=mtak; default: ; } return i + s.size(); }
 void G(inq[] a, A o) { wait () { on "a", "b", o : break; } a[1,] = null+ o.F(1.5, 2); inherited(1); }
 void F(int i) { inherited(i); while (i > 0) { i--; continue; } }
};
