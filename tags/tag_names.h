// The fixed vocabulary of tag names and literal values that asset
// configurations, tables, specs and commands are compared and built with:
// interned once before the entry point, so lookups compare by identity.
// Each group belongs to the code that uses it; a text in several groups is
// the same interned string in each. Other static initialisers must not read
// these constants (their order across files is not fixed).
#pragma once

#include "engine/kernel/ansi_string.h"
#include "engine/kernel/pstring.h"

// Asset tag names and values (legacy upgrade, checker definitions).
#define VELMAR_ASSET_TAGS(X)                          \
    X(Semicolon, ";")                                 \
    X(Exclamation, "!")                               \
    X(DoubleQuote, "\"")                              \
    X(Dot, ".")                                       \
    X(DotDot, "..")                                   \
    X(Ellipsis, "...")                                \
    X(DotPm, ".pm")                                   \
    X(Zero, "0")                                      \
    X(ZeroPointZero, "0.0")                           \
    X(One, "1")                                       \
    X(DoubleZero, "00")                               \
    X(ZX, "ZX")                                       \
    X(Era1800s, "1800s")                              \
    X(Add, "Add")                                     \
    X(Alias, "alias")                                 \
    X(Anim, "anim")                                   \
    X(AnimKin, "anim.kin")                            \
    X(Animation, "animation")                         \
    X(AnimationLoopSpeed, "animation-loop-speed")     \
    X(AssetFilename, "asset-filename")                \
    X(Array, "array")                                 \
    X(ArrayElement, "array-element")                  \
    X(Attachment, "attachment")                       \
    X(AttachedTrack, "attached-track")                \
    X(Att, "att")                                     \
    X(AttParent, "att-parent")                        \
    X(Author, "author")                               \
    X(AutoAnimation, "auto-animation")                \
    X(AutoCreate, "auto-create")                      \
    X(Behavior, "behavior")                           \
    X(BehaviorTemplate, "behavior-template")          \
    X(Bool, "bool")                                   \
    X(Bogey, "bogey")                                 \
    X(BogeyR, "bogey-r")                              \
    X(Bogeys, "bogeys")                               \
    X(Bridge, "bridge")                               \
    X(DotCache, ".cache")                             \
    X(Camera, "camera")                               \
    X(Cameradefault, "cameradefault")                 \
    X(Cameralist, "cameralist")                       \
    X(CastsShadows, "casts_shadows")                  \
    X(Category, "category")                           \
    X(CategoryEra, "category-era")                    \
    X(CategoryRegion, "category-region")              \
    X(CategoryClass, "category-class")                \
    X(CustomCategoryList, "custom-category-list")     \
    X(ChunkyTrack, "chunky-track")                    \
    X(ChunkyMesh, "chunky_mesh")                      \
    X(CollateMeshes, "collate-meshes")                \
    X(Combobox, "combobox")                           \
    X(Intcombobox, "intcombobox")                     \
    X(CMP, "CMP")                                     \
    X(Compulsory, "compulsory")                       \
    X(ContactEmail, "contact-email")                  \
    X(ContactWebsite, "contact-website")              \
    X(ContainerType0, "container-type0")              \
    X(AssetdeskProgram, "bin\\Assetdesk.exe")         \
    X(Classlibrary, "classlibrary")                   \
    X(Class, "class")                                 \
    X(Datatype, "datatype")                           \
    X(Default, "default")                             \
    X(DefaultAmount, "default-amount")                \
    X(DefaultName, "default-name")                    \
    X(Description, "description")                     \
    X(DirMarker, "__dir")                             \
    X(Disabled, "disabled")                           \
    X(Displayname, "displayname")                     \
    X(Doublestring, "doublestring")                   \
    X(DoubleTrack, "double-track")                    \
    X(Drivercharacter, "drivercharacter")             \
    X(Extensions, "extensions")                       \
    X(ExtensionsElement, "extensions-element")        \
    X(FilenameMarker, "__filename")                   \
    X(Float, "float")                                 \
    X(Floatlist, "floatlist")                         \
    X(Fontsize, "fontsize")                           \
    X(From, "from")                                   \
    X(Groundtexture, "groundtexture")                 \
    X(Groundbrush, "groundbrush")                     \
    X(Gs, "gs")                                       \
    X(Effect, "effect")                               \
    X(Effects, "effects")                             \
    X(EffectAttachment, "effect-attachment")          \
    X(EffectCorona, "effect-corona")                  \
    X(Element, "element")                             \
    X(ElementType, "element-type")                    \
    X(Empty, "")                                      \
    X(Email, "email")                                 \
    X(Filepath, "filepath")                           \
    X(Filepathedit, "filepathedit")                   \
    X(Fontcolor, "fontcolor")                         \
    X(Filter, "filter")                               \
    X(Height, "height")                               \
    X(Hidden, "hidden")                               \
    X(Hornsound, "hornsound")                         \
    X(CabinMuffle, "cabin_muffle")                    \
    X(Html, "html")                                   \
    X(Icon, "icon")                                   \
    X(IconTexture, "icon-texture")                    \
    X(Image, "image")                                 \
    X(Imagelist, "imagelist")                         \
    X(InitialCount, "initial-count")                  \
    X(Inherit, "inherit")                             \
    X(Int, "int")                                     \
    X(Interior, "interior")                           \
    X(Internalname, "internalname")                   \
    X(Istrack, "istrack")                             \
    X(Isbanneron, "isbanneron")                       \
    X(Isinputboxon, "isinputboxon")                   \
    X(Kind, "kind")                                   \
    X(Kuid, "kuid")                                   \
    X(IsPaywareContent, "is-payware-content")         \
    X(Privileges, "privileges")                       \
    X(Kuidbrowser, "kuidbrowser")                     \
    X(VelmarBuild, "velmar-build")                    \
    X(License, "license")                             \
    X(Lights, "lights")                               \
    X(List, "list")                                   \
    X(Listbox, "listbox")                             \
    X(Map, "map")                                     \
    X(MenuToken, "menu-token")                        \
    X(Mesh, "mesh")                                   \
    X(Light, "light")                                 \
    X(Meshes, "meshes")                               \
    X(MeshElement, "mesh-element")                    \
    X(MeshReducingTrack, "mesh-reducing-track")       \
    X(ObsoleteTrack, "obsolete-track")                \
    X(MeshTable, "mesh-table")                        \
    X(Min, "min")                                     \
    X(Max, "max")                                     \
    X(Size, "size")                                   \
    X(Mini, "mini")                                   \
    X(Mocrossing, "mocrossing")                       \
    X(Mojunction, "mojunction")                       \
    X(Mosignal, "mosignal")                           \
    X(Mospeedboard, "mospeedboard")                   \
    X(Mode0, "mode0")                                 \
    X(Mode1, "mode1")                                 \
    X(Name, "name")                                   \
    X(Night, "night")                                 \
    X(NightMeshBase, "night-mesh-base")               \
    X(Noerror, "noerror")                             \
    X(Numarray, "numarray")                           \
    X(ObsoleteTable, "obsolete-table")                \
    X(ObsoleteTag, "obsolete-tag")                    \
    X(ObsoleteVersion, "obsolete-version")            \
    X(Organisation, "organisation")                   \
    X(Parent, "parent")                               \
    X(PassengerEntry, "passenger-entry")              \
    X(Pantograph, "pantograph")                       \
    X(Queues, "queues")                               \
    X(Region, "region")                               \
    X(Rem, "rem")                                     \
    X(Remove, "remove")                               \
    X(Reversed, "reversed")                           \
    X(Rgb, "rgb")                                     \
    X(Road, "road")                                   \
    X(RotationPermitted, "rotation-permitted")        \
    X(RunningNumbers, "running-numbers")              \
    X(MeshAsset, "mesh-asset")                        \
    X(Savingname, "savingname")                       \
    X(GirdwickDebugProgram, "bin\\Girdwick_d.exe")    \
    X(Scenery, "scenery")                             \
    X(Buildable, "buildable")                         \
    X(SceneryTrackside, "scenery-trackside")          \
    X(Script, "script")                               \
    X(Scriptlibrary, "scriptlibrary")                 \
    X(SideplayPermitted, "sideplay-permitted")        \
    X(Shadow, "shadow")                               \
    X(Smoke, "smoke")                                 \
    X(Snapmode, "snapmode")                           \
    X(Snapgrid, "snapgrid")                           \
    X(Sound, "sound")                                 \
    X(Soundscript, "soundscript")                     \
    X(Source, "source")                               \
    X(Specificname, "specificname")                   \
    X(String, "string")                               \
    X(StringToken, "string-token")                    \
    X(Stringkuid, "stringkuid")                       \
    X(Stringkuidbrowser, "stringkuidbrowser")         \
    X(StringTable, "string-table")                    \
    X(Subpossibilities, "subpossibilities")           \
    X(Tagarray, "tagarray")                           \
    X(Thumbnail, "thumbnail")                         \
    X(Thumbnails, "thumbnails")                       \
    X(TopLevel, "top-level")                          \
    X(Track, "track")                                 \
    X(TrackParent, "track-parent")                    \
    X(Spline, "spline")                               \
    X(Trackside, "trackside")                         \
    X(Traincar, "traincar")                           \
    X(Tunnel, "tunnel")                               \
    X(Turntable, "turntable")                         \
    X(Type, "type")                                   \
    X(Tooltip, "tooltip")                             \
    X(Unknown, "unknown")                             \
    X(Unique, "unique")                               \
    X(UnitMesh, "unit_mesh")                          \
    X(Useadjoiningtracktype, "useadjoiningtracktype") \
    X(Username, "username")                           \
    X(Validation, "validation")                       \
    X(Value, "value")                                 \
    X(Vector2, "vector2")                             \
    X(Vector3, "vector3")                             \
    X(Vector4, "vector4")                             \
    X(Vector5, "vector5")                             \
    X(Vector6, "vector6")                             \
    X(Vertices, "vertices")                           \
    X(Width, "width")                                 \
    X(Website, "website")                             \
    X(Texture, "texture")                             \
    X(Qa1, "qa1")

// Asset-table and string-table names (packages, specs, categories, string tables).
#define VELMAR_TABLE_TAGS(X)                                  \
    X(Username, "username")                                   \
    X(Description, "description")                             \
    X(Kind, "kind")                                           \
    X(Region, "region")                                       \
    X(Kuid, "kuid")                                           \
    X(KuidTable, "kuid-table")                                \
    X(OptionalKuidTable, "optional-kuid-table")               \
    X(Empty, "")                                              \
    X(ObsoleteTable, "obsolete-table")                        \
    X(Name, "name")                                           \
    X(StringTable, "string-table")                            \
    X(CategoryRegion, "category-region")                      \
    X(AssetFilename, "asset-filename")                        \
    X(VelmarBuild, "velmar-build")                            \
    X(Data, "data")                                           \
    X(MainLanguage, "$main_language")                         \
    X(MiscNoname, "$misc_noname")                             \
    X(MiscCustom, "$misc_custom")                             \
    X(MiscDefault, "$misc_default")                           \
    X(MainDescriptionLanguage, "$main_description_language")  \
    X(NwmpNameDefault, "$nwmp_name_default")                  \
    X(NwmpProfileDefault, "$nwmp_profile_default")            \
    X(MainDefunctNameLanguage, "$main_defunct_name_language") \
    X(MainStringtableLanguage, "$main_stringtable_language")

// Spec and content-folder names (specs, resource databases, validation).
#define VELMAR_SPEC_TAGS(X)                       \
    X(IsPaywareContent, "is-payware-content")     \
    X(Privileges, "privileges")                   \
    X(Base, "base")                               \
    X(Data, "data")                               \
    X(Editing, "editing")                         \
    X(Packages, "packages")                       \
    X(ScriptIncludeTable, "script-include-table") \
    X(Behavior, "behavior")                       \
    X(MemberOfGroups, "member-of-groups")         \
    X(Default, "default")                         \
    X(AssetData, "asset-data")                    \
    X(LocallyModified, "locally-modified")

// Names the content-service parser and the SQL export compare with.
#define VELMAR_COMMAND_TAGS(X)                    \
    X(Alias, "alias")                             \
    X(CategoryEra, "category-era")                \
    X(CategoryClass, "category-class")            \
    X(CustomCategoryList, "custom-category-list") \
    X(Packages, "packages")

// Expands one X(id, text) entry into an extern declaration of a const Nimb::PString named id. The
// text argument is dropped here; VELMAR_DEFINE_TAG in tag_names.cpp expands the same lists into
// the definitions. Since that file includes this header, this extern declaration gives those const
// definitions external linkage. Without it each constant would be internal to tag_names.cpp, and
// uses in other files would not link. The macro is undefined after the last group so it does not
// reach files that include this header.
#define VELMAR_DECLARE_TAG(id, text) extern const Nimb::PString id;

namespace AssetTags {
// Declares AssetTags::Semicolon through AssetTags::Qa1, one constant per entry of
// VELMAR_ASSET_TAGS. To add a name, add one more X line to that list, with a trailing backslash on
// every line but the last; the declaration here and the definition in tag_names.cpp both follow
// from it. An id may appear only once per group, or the definitions clash. The same id may recur
// in another group, since AssetTags::Kuid and TableTags::Kuid are separate objects. Texts are C
// string literals, so an entry written with "\\" holds one backslash and "\"" holds one double
// quote.
VELMAR_ASSET_TAGS(VELMAR_DECLARE_TAG)
}
namespace TableTags {
// Declares the TableTags constants. Entries such as MainLanguage keep the leading '$' as part of
// their text: the constant is the literal "$main_language", with nothing expanded. Twelve of the
// 24 ids here also occur in AssetTags under the same name. Code that pulls both namespaces in
// through using-directives would find such an unqualified name ambiguous, so uses of these
// constants are written qualified.
VELMAR_TABLE_TAGS(VELMAR_DECLARE_TAG)
}
namespace SpecTags {
// Declares the SpecTags constants. IsPaywareContent, Privileges, Behavior and Default repeat
// AssetTags ids, Data repeats a TableTags id, and Packages recurs in CommandTags. Each is still
// its own object in its own namespace, so adding, removing or renaming an entry here leaves the
// other groups untouched.
VELMAR_SPEC_TAGS(VELMAR_DECLARE_TAG)
}
namespace CommandTags {
// Declares the CommandTags constants, five ids whose texts all appear in other groups: Alias,
// CategoryEra, CategoryClass and CustomCategoryList in AssetTags, and Packages in SpecTags.
// tag_names.cpp defines this group before the others, and within one file namespace-scope objects
// are initialised in the order they are defined, so these five are built first there.
// ExportFolder, declared below in the same namespace, reads the environment on every call. An
// empty VELMAR_ASSET_PARSE_FOLDER counts as unset, and with HOME unset or empty the folder is
// "./Velmar Asset Parse/".
VELMAR_COMMAND_TAGS(VELMAR_DECLARE_TAG)

// The folder the SQL export writes its text files into, ending in "/": the
// VELMAR_ASSET_PARSE_FOLDER environment setting, by default
// "$HOME/Velmar Asset Parse/".
Nimb::String ExportFolder();
}  // namespace CommandTags

#undef VELMAR_DECLARE_TAG

// The language the script string tables fall back to: "english".
extern const Nimb::PString kFallbackLanguage;
