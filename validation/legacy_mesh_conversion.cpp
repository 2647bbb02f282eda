// Mesh-table, bogey and attached-track conversions of legacy configurations.
#include "validation/legacy_mesh_conversion.h"

#include <cstdio>
#include <memory>

#include "engine/kernel/ascii.h"
#include "tags/tag_names.h"
#include "validation/data_manager.h"
#include "validation/mesh_data.h"

namespace {

// Formats one int into a 64-byte buffer, so a result longer than 63 characters is cut short by
// snprintf.
std::string Format(const char* format, int n) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, n);
    return buffer;
}

// Interns the text as a TagName; the converters use it to build numbered tag names at run time.
TagName Name(const std::string& text) { return TagName::Intern(text); }

// A default-constructed KUID that serves as the "absent" default for each KUID lookup here; IsSet
// treats any KUID equal to it as unset.
const KUID kNullKUID;

bool IsSet(const KUID& k) { return !(k == kNullKUID); }

// Gives a Soup that is already a container, which every table, entry and list built below starts
// from before named tags are set on it.
Soup NewContainer() {
    Soup s;
    s.EnsureContainer();
    return s;
}

// Loads a mesh named by config text from the current asset's folder (with no
// owner, so without messages); a name that would leave the folder is refused
// before any file is opened.
bool LoadAssetMesh(MeshData& mesh, const std::string& relative) {
    if (!IsContentRelativePath(relative))
        return false;
    return mesh.Load(VETLib::DataManager::Instance().MeshResourceName(relative), nullptr);
}

// Applies the same folder check as LoadAssetMesh, then loads an animation into a mesh that is
// already loaded.
bool LoadAssetAnimation(MeshData& mesh, const std::string& relative) {
    if (!IsContentRelativePath(relative))
        return false;
    return mesh.LoadAnimation(VETLib::DataManager::Instance().MeshResourceName(relative));
}

// Writes one attached-track entry under entryName: the track KUID, a "vertices" container holding
// the two attachment names under "0" and "1", and the adjoining-track flag.
void AddAttachedTrack(Soup& list, const std::string& entryName, const KUID& track,
                      const std::string& a, const std::string& b, int adjoining) {
    Soup entry = NewContainer();
    entry.SetNamedKUID(AssetTags::Track, track);
    Soup vertices = NewContainer();
    vertices.SetNamedText(AssetTags::Zero, a);
    vertices.SetNamedText(AssetTags::One, b);
    entry.SetNamedSoup(AssetTags::Vertices, vertices);
    entry.SetNamedInt(AssetTags::Useadjoiningtracktype, adjoining);
    list.SetNamedSoup(Name(entryName), entry);
}

// Builds a two-entry mesh table in which only the default mesh has auto-create set to 1; the
// shadow entry gets 0.
void SetTwoMeshTable(Soup& config, const std::string& defaultMesh, const std::string& shadowMesh) {
    Soup table = NewContainer();
    Soup def = NewContainer();
    def.SetNamedText(AssetTags::Mesh, defaultMesh);
    def.SetNamedInt(AssetTags::AutoCreate, 1);
    Soup shadow = NewContainer();
    shadow.SetNamedText(AssetTags::Mesh, shadowMesh);
    shadow.SetNamedInt(AssetTags::AutoCreate, 0);
    table.SetNamedSoup(AssetTags::Default, def);
    table.SetNamedSoup(AssetTags::Shadow, shadow);
    config.SetNamedSoup(AssetTags::MeshTable, table);
}

}  // namespace

std::string JoinContentPath(std::string_view a, std::string_view b) {
    while (!b.empty() && (b.front() == '/' || b.front() == '\\'))
        b.remove_prefix(1);
    std::string out(a);
    // A separator is added only when a is non-empty: ("x", "/x.im") gives "x/x.im", while ("",
    // "x.im") gives just "x.im".
    if (!out.empty() && out.back() != '/' && out.back() != '\\')
        out += '/';
    out += b;
    return out;
}

// For af "b1" this gives the default mesh "b1.pm" and the shadow "b1_shadow/b1_shadow.pm"; the
// shadow path is built with snprintf rather than JoinContentPath.
void ConvertBogeyMeshTable(Soup& config, const std::string& af) {
    char shadow[1200];
    std::snprintf(shadow, sizeof shadow, "%s_shadow/%s_shadow.pm", af.c_str(), af.c_str());
    SetTwoMeshTable(config, af + ".pm", shadow);
}

// For af "car" the meshes are "car_body/car_body.pm" and "car_shadow/car_shadow.pm".
void ConvertTraincarMeshTable(Soup& config, const std::string& af) {
    SetTwoMeshTable(config, JoinContentPath(af + "_body", af + "_body.pm"),
                    JoinContentPath(af + "_shadow", af + "_shadow.pm"));
}

void ConvertBogeys(Soup& config) {
    Soup bogeys = NewContainer();
    int out = 0;
    // The numbered walk starts at 1 when an unnumbered "bogey" or "bogey-r" was found, and at 0
    // otherwise.
    int start = 0;
    auto add = [&](const KUID& kuid, int reversed) {
        Soup entry = NewContainer();
        entry.SetNamedKUID(AssetTags::Bogey, kuid);
        entry.SetNamedInt(AssetTags::Reversed, reversed);
        // Entries are numbered "0", "1", … in the order found. For example, "bogey", "bogey-r" and
        // "bogey-1" become 0 (forward), 1 (reversed) and 2 (forward).
        bogeys.SetNamedSoup(Name(Format("%d", out++)), entry);
    };
    KUID k = config.GetNamedKUID(AssetTags::Bogey, kNullKUID);
    if (IsSet(k)) {
        add(k, 0);
        config.RemoveNamedTag(AssetTags::Bogey);
        start = 1;
    }
    k = config.GetNamedKUID(AssetTags::BogeyR, kNullKUID);
    if (IsSet(k)) {
        add(k, 1);
        config.RemoveNamedTag(AssetTags::BogeyR);
        start = 1;
    }
    // Each round removes the tags it converts, so the walk ends within the config's size.
    for (int n = start;; ++n) {
        TagName forward = Name(Format("bogey-%d", n));
        TagName reversed = Name(Format("bogey-%d-r", n));
        bool any = false;
        k = config.GetNamedKUID(forward, kNullKUID);
        if (IsSet(k)) {
            add(k, 0);
            config.RemoveNamedTag(forward);
            any = true;
        }
        k = config.GetNamedKUID(reversed, kNullKUID);
        if (IsSet(k)) {
            add(k, 1);
            config.RemoveNamedTag(reversed);
            any = true;
        }
        // The first number with neither a forward nor a reversed tag ends the walk, so any tags
        // after a gap stay in the config. If only "bogey-1" is present, the walk stops at 0 and
        // leaves it.
        if (!any)
            break;
    }
    // "bogeys" is written even when no bogey tag was found.
    config.SetNamedSoup(AssetTags::Bogeys, bogeys);
}

void ConvertJunctionMeshTable(Soup& config) {
    std::string m0 = config.GetNamedText(AssetTags::Mode0);
    std::string m1 = config.GetNamedText(AssetTags::Mode1);
    Soup table = NewContainer();
    // The entries are set as text "1" and "0", not as ints. Each entry is named after its mode
    // lowered to ASCII, so mode0 "Left" becomes entry "left" with mesh "Left/Left.im".
    config.SetNamedSoup(AssetTags::MeshTable, table);
    auto add = [&](const std::string& mode, const char* autoCreate) {
        Soup entry = NewContainer();
        entry.SetNamedText(AssetTags::Mesh, mode + "/" + mode + ".im");
        entry.SetNamedText(AssetTags::AutoCreate, autoCreate);
        table.SetNamedSoup(Name(Nimb::AsciiLowered(mode)), entry);
    };
    // An empty mode adds no entry, and its tag is not removed.
    if (!m0.empty()) {
        add(m0, "1");
        config.RemoveNamedTag(AssetTags::Mode0);
    }
    if (!m1.empty()) {
        add(m1, "0");
        config.RemoveNamedTag(AssetTags::Mode1);
    }
}

void ConvertInteriorMeshTable(Soup& config) {
    Soup table = NewContainer();
    Soup attachment = config.GetNamedSoup(AssetTags::Attachment);
    if (!attachment.IsNull()) {
        for (uint32_t i = 0, n = attachment.CountTags(); i < n; ++i) {
            TagName childName = attachment.GetIndexedTagName(i);
            Soup child = attachment.GetIndexedSoup(i);
            // Makes the child a container so that "att-parent" can be set on it.
            child.EnsureContainer();
            // Each attached child that has no parent is given the default mesh as its parent.
            if (child.HasNamedTag(AssetTags::Att) && !child.HasNamedTag(AssetTags::AttParent))
                child.SetNamedText(AssetTags::AttParent, "default");
            table.SetNamedSoup(childName, child);
        }
        config.RemoveNamedTag(AssetTags::Attachment);
    }
    // The old top-level "mesh" becomes the auto-created default entry. The table is written even
    // when neither an attachment nor a mesh was present.
    if (config.HasNamedTag(AssetTags::Mesh)) {
        Soup def = NewContainer();
        def.SetNamedText(AssetTags::Mesh, config.GetNamedText(AssetTags::Mesh));
        def.SetNamedInt(AssetTags::AutoCreate, 1);
        table.SetNamedSoup(AssetTags::Default, def);
        config.RemoveNamedTag(AssetTags::Mesh);
    }
    config.SetNamedSoup(AssetTags::MeshTable, table);
}

int CountNameAttachments(const std::string& relative) {
    auto mesh = std::make_unique<MeshData>();
    // A mesh that fails to load, or a path refused by the folder check, counts as 0.
    if (!LoadAssetMesh(*mesh, relative))
        return 0;
    int i = 0;
    // Only an unbroken run counts: with a.name0, a.name1 and a.name2 present this returns 3, but
    // with a.name0 and a.name2 present it returns 1.
    while (mesh->FindByName(Format("a.name%d", i)))
        ++i;
    return i;
}

void ConvertSceneryMeshTable(Soup& config, const std::string& af) {
    Soup entry = NewContainer();
    entry.SetNamedInt(AssetTags::AutoCreate, 1);
    entry.SetNamedText(AssetTags::Mesh, af + ".im");
    if (config.GetNamedInt(AssetTags::AutoAnimation, 0) != 0) {
        entry.SetNamedText(AssetTags::Anim, "anim.kin");
        entry.SetNamedFloat(AssetTags::AnimationLoopSpeed, 1.0f);
    }
    // "auto-animation" is removed whether or not it added the animation.
    config.RemoveNamedTag(AssetTags::AutoAnimation);

    std::string meshName = af + ".im";
    int n = CountNameAttachments(meshName);
    if (n > 0) {
        // The font settings are copied into each name effect. The upgrade's RemoveFontTags later
        // drops them from the config itself.
        std::string fc = config.GetNamedText(AssetTags::Fontcolor);
        std::string fs = config.GetNamedText(AssetTags::Fontsize);
        Soup effects = NewContainer();
        for (int i = 0; i < n; ++i) {
            Soup effect = NewContainer();
            effect.SetNamedText(AssetTags::Kind, "name");
            effect.SetNamedText(AssetTags::Att, Format("a.name%d", i));
            if (!fc.empty())
                effect.SetNamedText(AssetTags::Fontcolor, fc);
            if (!fs.empty())
                effect.SetNamedText(AssetTags::Fontsize, fs);
            effect.SetNamedText(AssetTags::Name, "name");
            // For two points, the effects "0" and "1" attach to "a.name0" and "a.name1", each with
            // kind and name "name".
            effects.SetNamedSoup(Name(Format("%d", i)), effect);
        }
        entry.SetNamedSoup(AssetTags::Effects, effects);
    }

    Soup table = NewContainer();
    table.SetNamedSoup(AssetTags::Default, entry);
    if (config.HasNamedTag(AssetTags::Night)) {
        std::string t = config.GetNamedText(AssetTags::Night);
        config.RemoveNamedTag(AssetTags::Night);
        Soup night = NewContainer();
        // The night mesh follows the same folder pattern: "n" becomes "n/n.im", based on the
        // default entry.
        night.SetNamedText(AssetTags::Mesh, t + "/" + t + ".im");
        night.SetNamedText(AssetTags::NightMeshBase, "default");
        table.SetNamedSoup(AssetTags::Night, night);
    }
    config.SetNamedSoup(AssetTags::MeshTable, table);
}

void ConvertTurntableMeshTable(Soup& config) {
    auto outer = std::make_unique<MeshData>();
    auto inner = std::make_unique<MeshData>();
    bool outerLoaded = false;
    bool innerLoaded = false;
    // The meshes are loaded only while building the table here. When a mesh table already exists,
    // both flags stay false and no attached track is derived.
    if (!config.HasNamedTag(AssetTags::MeshTable)) {
        std::string m0 = config.GetNamedText(AssetTags::Mode0);
        std::string m1 = config.GetNamedText(AssetTags::Mode1);
        std::string p0 = JoinContentPath(m0, m0 + ".im");
        std::string p1 = JoinContentPath(m1, m1 + ".im");
        Soup table = NewContainer();
        Soup def = NewContainer();
        def.SetNamedText(AssetTags::Mesh, p0);
        def.SetNamedInt(AssetTags::AutoCreate, 1);
        Soup turntable = NewContainer();
        turntable.SetNamedText(AssetTags::Mesh, p1);
        table.SetNamedSoup(AssetTags::Default, def);
        table.SetNamedSoup(AssetTags::Turntable, turntable);
        config.SetNamedSoup(AssetTags::MeshTable, table);
        outerLoaded = LoadAssetMesh(*outer, p0);
        innerLoaded = LoadAssetMesh(*inner, p1);
        config.RemoveNamedTag(AssetTags::Mode0);
        config.RemoveNamedTag(AssetTags::Mode1);
    }
    // Attached tracks are derived only when both meshes loaded and none were given.
    if (!config.HasNamedTag(AssetTags::AttachedTrack) && outerLoaded && innerLoaded) {
        KUID track = config.GetNamedKUID(AssetTags::Track, kNullKUID);
        Soup list = NewContainer();
        const struct {
            char letter;
            MeshData* mesh;
        } sides[] = {{'o', outer.get()}, {'i', inner.get()}};
        for (const auto& side : sides) {
            for (int r = 0;; ++r) {
                char a[32], b[32], entry[32];
                std::snprintf(a, sizeof a, "a.%ctrack%da", side.letter, r);
                std::snprintf(b, sizeof b, "a.%ctrack%db", side.letter, r);
                // Each side stops at its first number that lacks either end. For example,
                // a.otrack0a/b and a.otrack1a/b yield "tracko1" and "tracko2", numbered from r+1.
                if (!side.mesh->FindByName(a) || !side.mesh->FindByName(b))
                    break;
                std::snprintf(entry, sizeof entry, "track%c%d", side.letter, r + 1);
                AddAttachedTrack(list, entry, track, a, b, 0);
            }
        }
        config.SetNamedSoup(AssetTags::AttachedTrack, list);
        // "track" is removed only when the attached-track list was built here.
        config.RemoveNamedTag(AssetTags::Track);
    }
}

void ConvertCrossingMeshTable(Soup& config) {
    auto mesh = std::make_unique<MeshData>();
    bool loaded = false;
    if (!config.HasNamedTag(AssetTags::MeshTable)) {
        std::string m0 = config.GetNamedText(AssetTags::Mode0);
        // With an empty mode0, the join drops the separator, so the mesh becomes "mode0.im" and
        // the animation "anim.kin". Mode0 "x" gives "x/x.im" and "x/anim.kin".
        std::string f = m0.empty() ? std::string("mode0") : m0;
        std::string p = JoinContentPath(m0, f + ".im");
        std::string anim = JoinContentPath(m0, "anim.kin");
        Soup table = NewContainer();
        Soup def = NewContainer();
        def.SetNamedText(AssetTags::Mesh, p);
        def.SetNamedText(AssetTags::Anim, anim);
        def.SetNamedInt(AssetTags::AutoCreate, 1);
        table.SetNamedSoup(AssetTags::Default, def);
        config.SetNamedSoup(AssetTags::MeshTable, table);
        loaded = LoadAssetMesh(*mesh, p);
        // The animation is attempted only on a loaded mesh, and its result is not checked.
        if (loaded)
            LoadAssetAnimation(*mesh, anim);
        config.RemoveNamedTag(AssetTags::Mode0);
        config.RemoveNamedTag(AssetTags::Mode1);
    }
    if (!config.HasNamedTag(AssetTags::AttachedTrack) && loaded) {
        KUID track = config.GetNamedKUID(AssetTags::Track, kNullKUID);
        KUID road = config.GetNamedKUID(AssetTags::Road, kNullKUID);
        Soup list = NewContainer();
        // Road entries come before track entries. The "road"/"track" tags are left here;
        // ConvertCrossingKind removes them afterwards.
        for (const char* what : {"road", "track"}) {
            const KUID& kuid = what[0] == 'r' ? road : track;
            for (int r = 0;; ++r) {
                char a[32], b[32], entry[32];
                std::snprintf(a, sizeof a, "a.%s%da", what, r);
                std::snprintf(b, sizeof b, "a.%s%db", what, r);
                if (!mesh->FindByName(a) || !mesh->FindByName(b))
                    break;
                std::snprintf(entry, sizeof entry, "%s%d", what, r + 1);
                // Crossing entries set the adjoining-track flag to 1, where turntable entries use
                // 0. For example, a.road0a/b becomes "road1" with the road KUID.
                AddAttachedTrack(list, entry, kuid, a, b, 1);
            }
        }
        config.SetNamedSoup(AssetTags::AttachedTrack, list);
    }
}
