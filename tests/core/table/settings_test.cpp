/*
 * Checks the table settings type on three points: the values it starts with, the independence of a
 * clone from its source, and the exact strings that select the text strategy. Each test builds its
 * own settings object, so no state passes between them and their order is free.
 */
#include <gtest/gtest.h>

#include "table/table_settings.hpp"

namespace quarnel {
namespace {

TEST(TableSettingsTest, Defaults) {
  const TableSettings s = TableSettings::defaults();
  EXPECT_EQ(s.probe_policy, TableProbePolicy::Auto);
  EXPECT_EQ(s.vertical_strategy, "lines");
  EXPECT_EQ(s.horizontal_strategy, "lines");
  EXPECT_TRUE(s.explicit_vertical_lines.empty());
  EXPECT_TRUE(s.explicit_horizontal_lines.empty());
  for (double t : {s.snap_x_tolerance, s.snap_y_tolerance, s.join_x_tolerance, s.join_y_tolerance,
                   s.intersection_x_tolerance, s.intersection_y_tolerance, s.edge_min_length}) {
    EXPECT_EQ(t, 3.0);
  }
  // Kept out of the loop above because its value is 1, not the shared 3.
  EXPECT_EQ(s.edge_min_length_prefilter, 1.0);
  EXPECT_EQ(s.min_words_vertical, 3u);
  EXPECT_EQ(s.min_words_horizontal, 1u);
  const TextSettings& t = s.text_settings;
  EXPECT_EQ(t.x_tolerance, 3.0);
  EXPECT_EQ(t.y_tolerance, 3.0);
  EXPECT_FALSE(t.x_tolerance_ratio || t.y_tolerance_ratio);
  EXPECT_FALSE(t.keep_blank_chars || t.use_text_flow || t.layout);
  EXPECT_TRUE(t.vertical_ttb && t.horizontal_ltr && t.expand_ligatures);
  EXPECT_EQ(t.line_dir, TextDir::Ttb);
  EXPECT_EQ(t.char_dir, TextDir::Ltr);
  EXPECT_FALSE(t.line_dir_rotated || t.char_dir_rotated);
  EXPECT_EQ(t.split_at_punctuation, "");
}

TEST(TableSettingsTest, CloneIsDeep) {
  TableSettings s;
  s.explicit_vertical_lines.push_back(ExplicitLine{100.0});
  s.explicit_horizontal_lines.push_back(ExplicitLine{std::vector<TablePoint>{{0, 0}, {5, 0}}});
  s.text_settings.split_at_punctuation = ",.";
  TableSettings c = s.clone();
  s.explicit_vertical_lines.clear();
  // Empties the point list inside the line but keeps the line itself, so a clone sharing the inner
  // vector would show 0 points below instead of 2.
  std::get<std::vector<TablePoint>>(s.explicit_horizontal_lines[0]).clear();
  s.text_settings.split_at_punctuation = "";
  ASSERT_EQ(c.explicit_vertical_lines.size(), 1u);
  EXPECT_EQ(std::get<double>(c.explicit_vertical_lines[0]), 100.0);
  EXPECT_EQ(std::get<std::vector<TablePoint>>(c.explicit_horizontal_lines[0]).size(), 2u);
  EXPECT_EQ(c.text_settings.split_at_punctuation, ",.");
}

TEST(TableSettingsTest, TextStrategyMatchesExactly) {
  struct Case {
    const char* v;
    const char* h;
    bool text;
  };
  // One side equal to "text" is enough. The match is exact: "Text" fails by case and "text " by
  // its trailing space.
  for (const Case& c :
       {Case{"lines", "lines", false}, Case{"text", "lines", true}, Case{"lines", "text", true},
        Case{"Text", "lines", false}, Case{"text ", "explicit", false}}) {
    TableSettings s;
    s.vertical_strategy = c.v;
    s.horizontal_strategy = c.h;
    EXPECT_EQ(uses_text_strategy(s), c.text) << c.v << "/" << c.h;
  }
}

}  // namespace
}  // namespace quarnel
