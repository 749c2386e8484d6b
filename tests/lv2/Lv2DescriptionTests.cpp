// The LV2 as the bundle's data describes it, through lilv, against what the VST3
// shows a host (the render tool's --list, which reads the built VST3 bundle).
#include "Lv2TestSupport.h"

#include <gtest/gtest.h>

#include <lv2/core/lv2.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <sstream>

using namespace zarva::lv2;
using namespace zarva::lv2::test;

namespace
{
// One row of --list: ID, name, and the rest (range or choices, then the default).
struct Vst3Parameter
{
    // The values keep the tool's wording with runs of spaces collapsed, so a row can be matched by
    // a pattern or compared whole.
    std::string id, name, values;
};

// Strips spaces only, not tabs. A string of nothing but spaces gives an empty one, which keeps
// npos out of substr.
std::string trim (const std::string& s)
{
    const auto first = s.find_first_not_of (' ');
    return first == std::string::npos ? "" : s.substr (first, s.find_last_not_of (' ') - first + 1);
}

std::string collapseSpaces (const std::string& s)
{
    return std::regex_replace (trim (s), std::regex (" +"), " ");
}

// Cuts the table by the header's columns: the text before NAME is the ID, the text up to VALUES
// the name, and the rest the values. Both headings must be there, in that order. Lines that end
// before the VALUES column, blank ones among them, are skipped.
std::vector<Vst3Parameter> vst3Parameters()
{
    std::istringstream lines (runRenderTool ({ "--list" }).out);
    std::string header, line;
    std::getline (lines, header);
    const auto nameColumn = header.find ("NAME"), valuesColumn = header.find ("VALUES");
    std::vector<Vst3Parameter> result;
    while (std::getline (lines, line))
        if (line.size() > valuesColumn)
            result.push_back ({ trim (line.substr (0, nameColumn)),
                                trim (line.substr (nameColumn, valuesColumn - nameColumn)),
                                collapseSpaces (line.substr (valuesColumn)) });
    return result;
}

// Digits after the point in a number as the VST3 prints it: the tolerance of a comparison.
double halfStep (const std::string& printed)
{
    // "3.25" has its point at index 1 of 4 characters, so 2 decimals and a tolerance of 0.005; a
    // whole number gets 0.5. The extra 1e-6 leaves room for float rounding.
    const auto point = printed.find ('.');
    const auto decimals = point == std::string::npos ? 0 : printed.size() - point - 1;
    return 0.5 * std::pow (10.0, -static_cast<double> (decimals)) + 1e-6;
}

void expectNumber (const char* what, float lv2, const std::string& vst3)
{
    EXPECT_NEAR (lv2, std::stod (vst3), halfStep (vst3)) << what;
}
} // namespace

// Checks both counts first, then looks up each VST3 row by ID, so the two lists may come in
// different orders.
TEST (Lv2Description, TheTwelveParametersMatchTheVst3sNamesRangesDefaultsAndChoices)
{
    const auto lv2 = bundle().parameters();
    const auto vst3 = vst3Parameters();
    ASSERT_EQ (lv2.size(), 12u);
    ASSERT_EQ (vst3.size(), 13u) << "twelve parameters and the VST3's bypass";

    // Captures minimum, maximum and default, each with an optional unit after the range and after
    // the default: "-60 to 6 dB 0 dB" gives -60, 6 and 0. A unit may not contain digits, spaces,
    // dots or hyphens, or it could be taken for part of a number.
    const std::regex range (R"(^(-?[0-9.]+) to (-?[0-9.]+)(?: [^ 0-9.-]+)? (-?[0-9.]+)(?: [^ 0-9.-]+)?$)");
    for (const auto& v : vst3)
    {
        const auto p = std::find_if (lv2.begin(), lv2.end(), [&] (const auto& info) { return info.id == v.id; });
        if (v.name == "Bypass")
        {
            EXPECT_EQ (p, lv2.end()) << "bypass is the enabled port in the LV2, not a parameter";
            continue;
        }
        ASSERT_NE (p, lv2.end()) << "no LV2 parameter " << v.id;
        SCOPED_TRACE (v.id);
        EXPECT_EQ (p->label, v.name);

        // Scale points decide which form the row must have: a numeric range without them, a list
        // of choices with them.
        if (p->scalePoints.empty())
        {
            std::smatch m;
            ASSERT_TRUE (std::regex_match (v.values, m, range)) << v.values;
            EXPECT_FALSE (p->enumeration);
            expectNumber ("minimum", p->minimum, m[1]);
            expectNumber ("maximum", p->maximum, m[2]);
            expectNumber ("default", p->defaultValue, m[3]);
            continue;
        }

        // Choices in order, one step apart from 0, then the default's label.
        EXPECT_TRUE (p->enumeration);
        EXPECT_EQ (p->toggled, p->scalePoints.size() == 2);
        std::string choices;
        for (size_t i = 0; i < p->scalePoints.size(); ++i)
        {
            // parameters() sorts the points by value, so position and value must agree here
            // whatever order the bundle's data lists them in.
            EXPECT_EQ (p->scalePoints[i].value, static_cast<float> (i));
            choices += (i == 0 ? "" : " | ") + p->scalePoints[i].label;
        }
        EXPECT_EQ (p->minimum, 0.0f);
        EXPECT_EQ (p->maximum, static_cast<float> (p->scalePoints.size() - 1));
        // The cast drops a fraction, so the comparison that follows proves the default is a whole
        // number before it serves as an index.
        const auto index = static_cast<size_t> (p->defaultValue);
        ASSERT_EQ (static_cast<float> (index), p->defaultValue);
        ASSERT_LT (index, p->scalePoints.size());
        // With the choices Off and On and a default of 1, the expected text is "Off | On On".
        EXPECT_EQ (v.values, choices + " " + p->scalePoints[index].label);
    }
}

TEST (Lv2Description, BypassIsTheEnabledPortAndLatencyIsReported)
{
    const auto enabled = bundle().controlPort ("enabled");
    ASSERT_TRUE (enabled.has_value());
    EXPECT_TRUE (enabled->input);
    EXPECT_EQ (enabled->designation, LV2_CORE__enabled);
    EXPECT_EQ (enabled->defaultValue, 1.0f);
    EXPECT_NE (std::find (enabled->properties.begin(), enabled->properties.end(), LV2_CORE__toggled),
               enabled->properties.end());

    const auto latency = bundle().controlPort ("latency");
    ASSERT_TRUE (latency.has_value());
    EXPECT_FALSE (latency->input);
    EXPECT_EQ (latency->designation, LV2_CORE__latency);
    EXPECT_NE (std::find (latency->properties.begin(), latency->properties.end(), LV2_CORE__reportsLatency),
               latency->properties.end());
}

TEST (Lv2Description, RunningTheLatencyReadsZeroAndDisabledPassesTheInputThrough)
{
    Lv2Instance plugin (bundle(), 48000.0, 512);
    ASSERT_TRUE (plugin.valid());
    const auto input = testSignal (48000.0, 512);
    std::vector<float> left (512), right (512);

    plugin.run (input.channels[0].data(), input.channels[1].data(), left.data(), right.data(), 512);
    // The instance's latency value starts at -1, so a zero here shows that the plug-in wrote the
    // port.
    EXPECT_EQ (plugin.latency(), 0.0f);
    EXPECT_NE (left, input.channels[0]);

    // The output must equal the input from the first disabled block on, which leaves no room for a
    // fade; the further blocks show that it stays so.
    plugin.setEnabled (false);
    for (int block = 0; block < 3; ++block)
    {
        plugin.run (input.channels[0].data(), input.channels[1].data(), left.data(), right.data(), 512);
        EXPECT_TRUE (sameBits (left, input.channels[0])) << "block " << block;
        EXPECT_TRUE (sameBits (right, input.channels[1])) << "block " << block;
        EXPECT_EQ (plugin.latency(), 0.0f);
    }

    // Enabling again must bring the processing back within the same instance.
    plugin.setEnabled (true);
    plugin.run (input.channels[0].data(), input.channels[1].data(), left.data(), right.data(), 512);
    EXPECT_NE (left, input.channels[0]);
}
