#include "model/followed_entries.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace quarnel {
namespace {

// An in-memory document: object numbers to objects; a lookup of one at a time, as the image
// writer's resolver does, so that chains are followed by the helpers themselves.
struct Objects {
  std::map<std::uint32_t, std::shared_ptr<const PDFObject>> by_id;
  int lookups = 0;
  void put(std::uint32_t id, PDFObject v) { by_id[id] = std::make_shared<const PDFObject>(std::move(v)); }
  ObjectResolver resolver() {
    return [this](const PDFObjRef& r) -> std::shared_ptr<const PDFObject> {
      ++lookups;
      auto it = by_id.find(r.objid);
      return it != by_id.end() ? it->second : nullptr;
    };
  }
};

PDFObject ref(std::uint32_t id) { return PDFObject::make_ref({id, 0}); }
PDFObject num(std::int64_t v) { return PDFObject::make_int(v); }

TEST(FollowedEntries, ValuesAndScalarItemsAreFollowedStreamsAndContainersStay) {
  Objects objs;
  objs.put(1, num(4));
  objs.put(2, ref(1));                                        // a chain
  objs.put(3, PDFObject::make_array({ref(1), ref(5), num(7)}));  // an item leading to an array
  objs.put(4, PDFObject::make_stream(PDFStream(PDFDict(), std::vector<std::uint8_t>{1, 2})));
  objs.put(5, PDFObject::make_array({num(1)}));
  objs.put(6, ref(7));  // a cycle
  objs.put(7, ref(6));
  PDFDict d = PDFDict::from_entries({{"Width", ref(2)},
                                     {"Decode", ref(3)},
                                     {"SMask", ref(4)},
                                     {"Height", ref(6)},
                                     {"Missing", ref(9)},
                                     {"BPC", num(8)},
                                     {"Other", ref(1)}});
  EXPECT_TRUE(follow_entries(d, {"Width", "Decode", "SMask", "Height", "Missing", "BPC"},
                             objs.resolver()));
  EXPECT_EQ(*d.get("Width")->if_int(), 4);
  const PDFArray* decode = d.get("Decode")->if_array();
  ASSERT_NE(decode, nullptr);
  EXPECT_EQ(*(*decode)[0].if_int(), 4);            // an item leading to a number
  EXPECT_NE((*decode)[1].if_ref(), nullptr);        // an item leading to an array stays
  EXPECT_NE(d.get("SMask")->if_ref(), nullptr);     // a stream stays a reference
  EXPECT_NE(d.get("Height")->if_ref(), nullptr);    // a cycle ends, unresolved
  EXPECT_NE(d.get("Missing")->if_ref(), nullptr);   // so does a missing object
  EXPECT_EQ(*d.get("BPC")->if_int(), 8);
  EXPECT_NE(d.get("Other")->if_ref(), nullptr);     // not one of the keys asked for

  // Nothing to follow: nothing changes, and no lookup is made.
  objs.lookups = 0;
  PDFDict direct = PDFDict::from_entries({{"Width", num(3)}, {"Decode", PDFObject::make_array({num(0), num(1)})}});
  EXPECT_FALSE(follow_entries(direct, {"Width", "Decode"}, objs.resolver()));
  EXPECT_EQ(objs.lookups, 0);
  // Without a resolver references stay.
  PDFDict no_doc = PDFDict::from_entries({{"Width", ref(1)}});
  EXPECT_FALSE(follow_entries(no_doc, {"Width"}, ObjectResolver{}));
}

}  // namespace
}  // namespace quarnel
