class B { public int x; public void F(int i) {} thread void T() {} };
static class S { public define int K = 2 * 3; };
class A isclass B {
 define string D = "d";
 int F(int i, string s) { switch (i) { case S.K: break; default: ; } return i + s.size(); }
 void G(int[] a, A o) { wait () { on "a", "b", o : break; } a[1,] = null; o.F(1.5, 2); inherited(1); }
 void F(int i) { inherited(i); while (i > 0) { i--; continue; } }
};
