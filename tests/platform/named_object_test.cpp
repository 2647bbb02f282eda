// Tests of the Linux names of named kernel objects.
#include "platform/named_object.h"

#include <gtest/gtest.h>

TEST(NamedObject, MapsNamesToHashedLinuxNames) {
    // Expected values computed independently (Python's hashlib).
    const struct {
        const char* name;
        const char* mapped;
    } rows[] = {
        // The asset-database ownership block of UserData "/home/u/UserData".
        {"09731AC6-B611-4e2a-B181-578073F64F24/home/u/userdata",
         "velmar-7abcd3f27363bcae83cd961004e2ea79"},
        {"09731AC6-B611-4e2a-B181-578073F64F24/home/u/userdata/-ipc2",
         "velmar-ae24f403d7c499b54ab2f093c31e04f2"},
        {"", "velmar-e3b0c44298fc1c149afbf4c8996fb924"},
        {"Velmar", "velmar-d9ae0c3e445c372e23fb1275589b31a4"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(platform::MapObjectName(r.name), r.mapped) << r.name;
    // The name is a key: case matters.
    EXPECT_NE(platform::MapObjectName("velmar"), platform::MapObjectName("Velmar"));
}
