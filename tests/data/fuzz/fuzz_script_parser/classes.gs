include "other.gs"
include L"Sub\Lib.GS"

public class Loco isclass Vehicle, Named
{
  static int count = 0x10, limit;
  native string Name(void);
  define float speed = 1.5f;
  Loco[] friends;

  thread void Run(int n, string[] names)
  {
    int i;
    for (i = 0; i < n; i++, count++) {
      if (names[i, ] == "a" and !done) continue; else break;
    }
    switch (n) { case 1: case 'ab': x = (int)3.f; default: ; }
    wait() {
      on "Object", "Enter", msg: me.Enter(cast<Loco>msg.src);
      on "Timer", "Tick": ;
    }
    label: s = s[, 2] + s[1, 3] + a.size() + b.isclass(Loco) + c.copy(d);
    goto label;
    return new Loco[n + 1] == null;
  }
  void f() { a = b = -c << 2 >> ~d % e; x--; --y; /* done */ }
};
