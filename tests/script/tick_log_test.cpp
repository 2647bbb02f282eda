// Two scripts run over router ticks: a ping-pong of delayed posts between
// two game objects, and threads of one object that sleep and wait for
// messages. Scripts log through Exception (a warning that lets the thread
// go on); the log, with each tick and the router's clock, must match the
// golden file worked out by hand from the router's and the threads' rules.
#include <bit>

#include "game_fixture.h"

namespace runtime_test {
namespace {

const char* const kPrograms = R"(
class Player isclass GameObject {
  public Player other;
  public string name;
  public int count;
  public void OnPing(Message m) {
    count++;
    Exception(name + " got " + m.major + "/" + m.minor + " #" + count);
    if (count < 4) PostMessage(other, "Ping", name, 0.05 * count);
  }
  public void Start(Player o, string n) {
    other = o;
    name = n;
    AddHandler(me, "Ping", "", "OnPing");
  }
  public void Serve() { PostMessage(other, "Ping", name, 0.0); }
};

class Sleeper isclass GameObject {
  thread void Dozer(string tag, float s) {
    Message msg;
    Exception(tag + " dozes");
    Sleep(s);
    Exception(tag + " wakes");
    wait() {
      on "Bell", "Ring", msg: { Exception(tag + " hears Ring"); }
      on "Bell", "", msg: { Exception(tag + " hears " + msg.minor); }
    }
    Exception(tag + " done");
  }
  thread void Ringer() {
    Sleep(0.11);
    Exception("ring Knock");
    PostMessage(me, "Bell", "Knock", 0.0);
    Sleep(0.06);
    Exception("ring Ring");
    PostMessage(me, "Bell", "Ring", 0.0);
  }
};
)";

// Keeps the log of both sections in log_ and compares it with the golden file once at the end.
// library_ must be set before Ticks runs, because Ticks reads the library's path.
class TickLog : public ScriptGameTest {
protected:
    // Runs ticks of 25 ms, logging what the scripts printed in each.
    void Ticks(GSRouter* router, int count) {
        // Exceptions name the script's file, which lies in a folder of the run.
        const std::string suffix = " (file " + library_->Path() + ")";
        // Ticks are numbered from 1, so 30 ticks cover 0.75 s of router time and 14 ticks cover
        // 0.35 s.
        for (int tick = 1; tick <= count; ++tick) {
            // Clearing first keeps only what this one Update printed under this tick's number.
            Printed().clear();
            router->Update(0.025f);
            // The line is taken by value, so cutting the suffix leaves Printed() unchanged.
            for (std::string line : Printed()) {
                // The suffix is cut only from a line that is longer than it and ends with it. A
                // line that is exactly the suffix stays whole.
                if (line.size() > suffix.size() &&
                    line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0)
                    line.resize(line.size() - suffix.size());
                log_ += "tick " + std::to_string(tick) + " clock " +
                        std::to_string(router->Clock()) + ": " + line + "\n";
            }
        }
        // After the last tick, the router's Info report is logged under "end:". Clearing before
        // and after keeps tick output and later prints out of it.
        Printed().clear();
        router->Info();
        for (const std::string& line : PrintedLines())
            log_ += "end: " + line + "\n";
        Printed().clear();
    }

    // EXPECT rather than ASSERT, so a failed class binding or router insertion is recorded and the
    // object is still returned.
    GSGameObject* NewGameObject(GSClass* cls, GSContext& context) {
        auto* object = new GSGameObject;
        EXPECT_TRUE(object->SetScriptClass(cls, &context));
        EXPECT_TRUE(context.GetRouter()->AddNode(object));
        return object;
    }

    // Adds a reference before handing out the handle, so the script argument holds one of its own.
    static GSHandle Ref(GSObject* object) {
        GSScriptInstance::AddRefHandle(object->GetScriptData());
        return object->GetScriptData();
    }

    // Hands the new string's handle to a script call.
    static GSHandle NewText(GSContext& context, const char* text) {
        return (new GSString(&context, text))->GetScriptData();
    }

    std::string log_;
    GSLibrary* library_ = nullptr;
};

TEST_F(TickLog, MatchesTheGoldenFile) {
    // The library must load before the classes are looked up. A null library ends the test at
    // once.
    library_ = Load("programs", kPrograms);
    ASSERT_NE(library_, nullptr);
    GSClass* player = library_->FindClass("Player");
    GSClass* sleeper = library_->FindClass("Sleeper");
    {
        log_ += "ping-pong\n";
        GSContext context;
        GSGameObject* a = NewGameObject(player, context);
        GSGameObject* b = NewGameObject(player, context);
        // Script functions are called by their full signature string. Both players must run Start,
        // which sets other and adds the Ping handler, before A serves.
        const char* start = "$void@Player::Start(Player,string)";
        ASSERT_TRUE(GSClass::CallFunction(player, HeaderOf(a), &context, start, Ref(b),
                                          NewText(context, "A")));
        ASSERT_TRUE(GSClass::CallFunction(player, HeaderOf(b), &context, start, Ref(a),
                                          NewText(context, "B")));
        // Serve posts to b with no delay, so the first "B got" line appears in an early tick.
        ASSERT_TRUE(GSClass::CallFunction(player, HeaderOf(a), &context, "$void@Player::Serve()"));
        Ticks(context.GetRouter(), 30);
        // Drops prints left after the last tick's Info, so they cannot reach the sleepers'
        // section.
        Printed().clear();
    }
    {
        log_ += "sleepers\n";
        GSRouter::ResetClockAccumulator();
        GSContext context;
        GSGameObject* s = NewGameObject(sleeper, context);
        const char* dozer = "$void@Sleeper::Dozer(string,float)";
        ASSERT_TRUE(GSClass::CallFunction(sleeper, HeaderOf(s), &context, dozer,
                                          NewText(context, "d1"),
                                          std::bit_cast<std::uint32_t>(0.03f)));
        ASSERT_TRUE(GSClass::CallFunction(sleeper, HeaderOf(s), &context, dozer,
                                          NewText(context, "d2"),
                                          std::bit_cast<std::uint32_t>(0.135f)));
        ASSERT_TRUE(
            GSClass::CallFunction(sleeper, HeaderOf(s), &context, "$void@Sleeper::Ringer()"));
        // Each CallFunction on a thread function starts that thread. All three are started before
        // the first tick.
        Ticks(context.GetRouter(), 14);
        Printed().clear();
    }
    // The expected text is read from the test data folder. A missing file reads as empty and fails
    // the comparison.
    std::ifstream in(fs::path(VELMAR_TEST_DATA) / "script" / "tick_log.golden");
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(log_, golden.str());
}

}  // namespace
}  // namespace runtime_test
