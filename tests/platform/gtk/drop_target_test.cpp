// What a dropped list of addresses means: which drags are drops of files, and
// which local paths (and how many items) a drop hands on.
#include <gtest/gtest.h>

#include "platform/gtk/drop_uris.h"

namespace quenmarrow::platform::gtk {
namespace {

using Paths = std::vector<std::filesystem::path>;

TEST(DropTarget, OnlyListsWithAFileUriAreDropsOfFiles) {
    EXPECT_TRUE(carries_files({"file:///home/u/skill"}));
    EXPECT_TRUE(carries_files({"https://example.invalid/", "FILE:///tmp/x"}));
    EXPECT_FALSE(carries_files({"https://example.invalid/a"}));
    EXPECT_FALSE(carries_files({}));
}

TEST(DropTarget, DroppedPathsCountEveryItemOfAMixedList) {
    const std::pair<std::vector<std::string>, Paths> cases[] = {
        {{"file:///home/u/skill"}, {"/home/u/skill"}},
        {{"file://localhost/home/u/a%20b"}, {"/home/u/a b"}},
        {{"file:///a", "file:///b"}, {"/a", "/b"}},
        // Another host's file is no local path.
        {{"file://otherhost/etc"}, {}},
        {{"file://otherhost/etc", "file:///a"}, {"/a"}},
        // Any address that is not a file: every item counts.
        {{"file:///a", "https://example.invalid/x"}, {"/a", ""}},
        {{"file://otherhost/etc", "mailto:x@example.invalid"}, {"", ""}},
    };
    for (const auto& [uris, paths] : cases) EXPECT_EQ(dropped_paths(uris), paths) << uris.front();
}

TEST(DropTarget, AListIsReadLineByLineUpToTheFirstNul) {
    using Items = std::vector<std::string>;
    const std::pair<std::string, Items> cases[] = {
        {"file:///a\r\nfile:///b\r\n", {"file:///a", "file:///b"}},
        {"# dragged from a file manager\r\nfile:///a", {"file:///a"}},
        {"file:///a\nhttps://example.invalid/\n", {"file:///a", "https://example.invalid/"}},
        {std::string("file:///a\r\n\0file:///hidden\r\n", 28), {"file:///a"}},
        {"", {}},
        {"\r\n\r\n", {}},
    };
    for (const auto& [list, items] : cases) EXPECT_EQ(uri_list_items(list), items) << list;
}

}  // namespace
}  // namespace quenmarrow::platform::gtk
