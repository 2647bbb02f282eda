// Tag tree: containers, data tags, the empty chunk and deep copy.
#include <gtest/gtest.h>

#include "tags/tag_tree.h"

TEST(TagTree, Placeholder) { EXPECT_TRUE(IsEmptyChunk(GetEmptyChunk().get())); }
