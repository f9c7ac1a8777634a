// The creator table, in a program of its own: the cases below fill the table for good.
#include <gtest/gtest.h>

#include "probe.h"

using namespace probe;

namespace {

IComponent* CreateFirst() { return new CProbe(1); }
IComponent* CreateSecond() { return new CProbe(2); }
IComponent* CreateNothing() { return nullptr; }

// Tests run in this order; the last one fills the table.
TEST(CreatorTable, HostComponentIdsYieldNothing)
{
    for (int id : {39, 50, 51, 55, 56, 64, 66, 361, 1420, 0, -1}) {
        EXPECT_EQ(FindComponentCreator(id), nullptr) << id;
        EXPECT_EQ(CreateComponentById(id, 361), nullptr) << id;
    }
    EXPECT_TRUE(LiveRecords().empty());
}

TEST(CreatorTable, RegistrationCases)
{
    int before = EnumComponentCreators(nullptr, 0);
    RegisterComponentCreator(0, &CreateFirst);        // id 0: dropped
    RegisterComponentCreator(7101, nullptr);          // null creator: dropped
    EXPECT_EQ(EnumComponentCreators(nullptr, 0), before);
    EXPECT_EQ(FindComponentCreator(7101), nullptr);

    RegisterComponentCreator(7101, &CreateFirst);
    RegisterComponentCreator(7101, &CreateSecond);    // duplicate: the first is used
    EXPECT_EQ(FindComponentCreator(7101), &CreateFirst);
    IComponent* made = CreateComponentById(7101, 361);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(static_cast<CProbe*>(made)->m_tag, 1);
    made->Release(0);

    RegisterComponentCreator(7102, &CreateNothing);   // a creator that yields null records nothing
    EXPECT_EQ(CreateComponentById(7102, 361), nullptr);
    EXPECT_TRUE(LiveRecords().empty());

    int ids[64] = {};
    int count = EnumComponentCreators(ids, 64);
    EXPECT_EQ(count, before + 3);
    EXPECT_EQ(ids[count - 3], 7101);
    EXPECT_EQ(ids[count - 2], 7101);
    EXPECT_EQ(ids[count - 1], 7102);
    int one[1] = {-5};
    EXPECT_EQ(EnumComponentCreators(one, 1), count);  // copies one, reports all
    EXPECT_EQ(one[0], ids[0]);
}

TEST(CreatorTable, EntriesBeyond512AreDropped)
{
    int count = EnumComponentCreators(nullptr, 0);
    for (int i = count; i < MAX_COMPONENT_CREATORS; ++i) RegisterComponentCreator(7200, &CreateFirst);
    EXPECT_EQ(EnumComponentCreators(nullptr, 0), MAX_COMPONENT_CREATORS);
    RegisterComponentCreator(7201, &CreateSecond);  // the 513th
    EXPECT_EQ(EnumComponentCreators(nullptr, 0), MAX_COMPONENT_CREATORS);
    EXPECT_EQ(FindComponentCreator(7201), nullptr);
    EXPECT_EQ(FindComponentCreator(7200), &CreateFirst);
}

}  // namespace
