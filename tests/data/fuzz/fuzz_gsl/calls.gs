class Node {
  public int v;
  public Node next;
  public string name;
  public int Get() { return v; }
  public void Set(int x) { v = x; }
  public Node Link(Node n) { next = n; return me; }
  float Half(float f) { return f / 2.0; }
  bool Pos() { return v > 0; }
};

static class Util {
  public int Twice(int x) { return x * 2; }
  public void Nothing() { }
};

class Tree isclass Node {
  int[] items;
  string[] names;
  Node[] nodes;
  int Get() { return inherited() + 1; }
  void Set(int x) { inherited(x); items = new int[4]; }
  int Sum(int n) {
    int s = 0, i;
    for (i = 0; i < n; i++) {
      if (i == 3) continue;
      if (i > 8 or (i == 7 and s > 100)) break;
      s = s + Get() + Util.Twice(i);
      Set(i);
      Get();
      Util.Nothing();
      Pos();
    }
    while (s > 1000) s--;
    switch (n) {
      case 1: s++; break;
      case 2: return s;
      case -4: s = s * 2;
      default: s = 0;
    }
    items[0] = items[1] = s;
    items[2]++;
    string t = "a" + s + Half(1.5) + Pos();
    t[0] = 'x';
    t = t[1, 2] + t.size();
    names = new string[3];
    names[1] = t;
    nodes = new Node[2];
    nodes[0] = new Node();
    nodes[0].v = 3;
    nodes[0].next = nodes[1] = me;
    Node q = nodes[0].Link(me);
    q.Link(null);
    nodes[0].Set(5);
    Node n2 = cast<Node> me;
    if (n2 and n2.isclass(Tree) and !n2.next) s++;
    if (n2 == me) s = s + nodes[0].Get();
    int[] c2;
    int k = items.size() + c2.size();
    label: k--;
    if (k > 0) goto label;
    if (Pos()) return s + 1;
    return s;
  }
  thread void Loop() {
    object m;
    while (1) {
      wait() {
        on "A", "b", m: { v = v + 1; }
        on "A", "": break;
      }
      Set(Get());
    }
    on "C", "d": ;
  }
  void Start() { Loop(); }
};
