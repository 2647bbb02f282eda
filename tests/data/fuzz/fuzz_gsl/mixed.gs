class A {
public int m;
public A q;
int k = me.m++;
int o(int x) { return x * 2 - x % 3; }
int F(int i) {
 int s = 0;
 for (i = 0; i < 3; i++) s = s + i;
 switch (i) {
  case 7: return 1;
  case -5: return 2;
  default: break;
 }
 while (s > 9) { s--; if (s == 5) break; }
 string t = "n" + s;
 if (t == 5 and s > 1 or !t) return 0;
 return o(s);
}
thread void T() {
 wait () {
  on "M", "a": { }
  on "M", "b", me.q: { }
 }
 on "N", "c": { }
}
};
class B isclass A {
string s;
int F(int i) { return inherited(i) + 1; }
};
