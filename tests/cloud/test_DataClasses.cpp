// The account data classes: the JSON-to-object conversion of the 2.0 classes, the list
// rules of TUser and TGroup, and the owning record lists.

#include <gtest/gtest.h>

#include "COMPUTER_CLASS_2_0.h"
#include "GROUP_CLASS.h"
#include "GROUP_CLASS_2_0.h"
#include "UN_RecordLists.h"

namespace {

using json = nlohmann::ordered_json;

// Pins how account data is converted, listed and owned, using plain objects with no service or
// database. The JSON tests separate three outcomes: an object, a null pointer for empty or null
// input, and an exception for anything that does not fit. The list tests then fix what counts as a
// duplicate, which is equal text for groups but the same object for computers. The last test
// covers ownership moving out of a record list.
TEST(Computer2_0, MembersFillFieldsOfTheSameNameAndOthersKeepTheirStart) {
  const auto c = TComputer2_0::FromJson(json::parse(
      R"({"id_remote":"111222333","name":"Desk","status":2,"is_host_connected":"1","unknown":"x","pc_name":null,"cpu":7})"));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->id_remote, "111222333");
  EXPECT_EQ(c->name, "Desk");
  EXPECT_EQ(c->status, 2);
  EXPECT_EQ(c->is_host_connected, 1);
  EXPECT_EQ(c->is_protected, 0);  // absent member
  EXPECT_EQ(c->pc_name, "");      // null keeps the start value
  EXPECT_EQ(c->cpu, "7");
}

TEST(Computer2_0, EmptyTextOrNullGivesNoObjectAndOtherValuesRaise) {
  EXPECT_EQ(TComputer2_0::FromJsonText(""), nullptr);
  EXPECT_EQ(TComputer2_0::FromJsonText("null"), nullptr);
  // Two inputs have the wrong outer type and two a value that their field cannot take. The last is
  // a number out of range: 99999999999 is above 2147483647, the largest 32-bit int.
  struct Case {
    const char* text;
  } bad[] = {{"[1,2]"}, {"\"text\""}, {R"({"status":"two"})"}, {R"({"name":{"a":1}})"}, {R"({"status":99999999999})"}};
  for (const auto& c : bad) {
    SCOPED_TRACE(c.text);
    EXPECT_ANY_THROW(TComputer2_0::FromJsonText(c.text));
  }
  // Malformed text raises as well; only empty text and null count as "no object".
  EXPECT_ANY_THROW(TComputer2_0::FromJsonText("{broken"));
}

TEST(Group2_0, ConvertsItsThreeMembers) {
  const auto g = TGroup2_0::FromJson(json::parse(R"({"id_group":"g1","name_group":"Office","num_computers":3})"));
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->id_group, "g1");
  EXPECT_EQ(g->name_group, "Office");
  EXPECT_EQ(g->num_computers, 3);
}

TEST(User, GroupsAreUniqueByExactTextAndDeleteRemovesOnlyAPresentOne) {
  TUser u;
  EXPECT_EQ(u.getStatus(), "0");
  EXPECT_EQ(u.getLevel(), "3");
  u.addGroup("A");
  u.addGroup("A");
  u.addGroup("a");
  EXPECT_EQ(u.getGroups(), QStringList({"A", "a"}));
  u.deleteGroup("B");
  EXPECT_EQ(u.getGroups().size(), 2);
  u.deleteGroup("A");
  EXPECT_EQ(u.getGroups(), QStringList({"a"}));
  // The eighth argument becomes the status, replacing the "0" of an empty user, while the level
  // stays at its start value "3".
  TUser named("1", "n", "e", "f", "l", "p", "r", "s");
  EXPECT_EQ(named.getLevel(), "3");
  EXPECT_EQ(named.getStatus(), "s");
}

TEST(Group, SameObjectOnceEqualObjectsBothAndDeleteDoesNotFree) {
  TGroup g;
  auto a = std::make_shared<TComputer>();
  auto b = std::make_shared<TComputer>();  // equal data, another object
  g.addComputer(a);
  g.addComputer(a);
  g.addComputer(b);
  EXPECT_EQ(g.getComputers().size(), 2u);
  g.deleteComputer(a);
  EXPECT_EQ(g.getComputers().size(), 1u);
  EXPECT_EQ(a.use_count(), 1);  // only the test holds it now; it was not freed by the group
  g.deleteAllComputers();
  EXPECT_TRUE(g.getComputers().empty());
  TComputer c("id", "n", "cn", "d", "lan", "pub", "111", "4.8", "IT", "10", "full", "org", "pw", "s", "attr", "cp", 1,
              2, 3, "g", "lc", "gn", "lcr");
  EXPECT_EQ(c.getOrganizzationName(), "org");
  // The numbers passed above are 1, 2 and 3, so a 0 here shows that none of them sets the online
  // state.
  EXPECT_EQ(c.getIsOnline(), 0);
  EXPECT_EQ(c.getDevice(), "");
  EXPECT_EQ(c.getLastConnectionReceived(), "lcr");
}

TEST(RecordLists, AddReturnsIndexAndExtractedRecordsOutliveTheList) {
  // Declared outside the block so that it outlives the list. If Extract left ownership with the
  // list, the last check would read a freed record.
  std::unique_ptr<TClientsSameLan> kept;
  {
    TClientsSameLanList list;
    EXPECT_EQ(list.Add(std::make_unique<TClientsSameLan>(TClientsSameLan{"1", "m1", "10.0.0.1"})), 0);
    EXPECT_EQ(list.Add(std::make_unique<TClientsSameLan>(TClientsSameLan{"2", "m2", "10.0.0.2"})), 1);
    EXPECT_EQ(list[1]->id_remote, "2");
    kept = list.Extract(0);
    EXPECT_EQ(list.Count(), 1);
    // One record is left, so index 0 alone is valid; too high and negative indexes both raise
    // instead of returning null.
    EXPECT_THROW(list.Get(5), std::out_of_range);
    EXPECT_THROW(list.Extract(-1), std::out_of_range);
  }
  EXPECT_EQ(kept->ipaddress_lan, "10.0.0.1");
}

}  // namespace
