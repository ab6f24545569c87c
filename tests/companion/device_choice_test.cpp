/*
 * Checks two decisions about a scanner with tables of cases: which of the offered names a
 * configured source or mode stands for, and whether pages come from a feeder. matchChoice answers
 * with the device's own spelling, or with no value when nothing fits. readsFromFeeder goes by the
 * current source if there is one, then by the list of offered sources, and by the device type when
 * there is no source option.
 */
#include "device_choice.h"

#include <gtest/gtest.h>

namespace companion {
namespace {

struct Match {
    SettingKind kind;
    const char* wanted;
    std::vector<std::string> offered;
    std::optional<std::string> chosen;
};

TEST(DeviceChoice, ConfiguredNamesMeanTheDevicesOwn) {
    const std::vector<std::string> sources{"Flatbed", "ADF", "ADF Duplex"};
    // Case does not count, and the nearest name wins: "adf" means "ADF", not "ADF Duplex". "ADF
    // Front" may settle for a plain "ADF", but never for "Flatbed", since that would scan from
    // another place.
    const std::vector<Match> cases{
        {SettingKind::Source, "adf", sources, "ADF"},
        {SettingKind::Source, "ADF Front", sources, "ADF"},
        {SettingKind::Source, "Automatic Document Feeder", sources, "ADF"},
        {SettingKind::Source, "Duplex", sources, "ADF Duplex"},
        {SettingKind::Source, "flatbed", {"Normal", "ADF Front", "ADF Back"}, "Normal"},
        {SettingKind::Source, "ADF", {"Flatbed", "Automatic Document Feeder"}, "Automatic Document Feeder"},
        {SettingKind::Source, "ADF Front", {"Flatbed"}, std::nullopt},
        {SettingKind::Source, "Transparency", sources, std::nullopt},
        {SettingKind::Mode, "Color", {"Lineart", "Gray", "Colour"}, "Colour"},
        {SettingKind::Mode, "Grey", {"Lineart", "Gray", "Color"}, "Gray"},
        {SettingKind::Mode, "Lineart", {"Black & White", "Gray", "24bit Color"}, "Black & White"},
        {SettingKind::Mode, "Color", {"Lineart", "Gray"}, std::nullopt},
    };
    for (const Match& m : cases) EXPECT_EQ(matchChoice(m.kind, m.wanted, m.offered), m.chosen) << m.wanted;
}

TEST(DeviceChoice, TheFeederIsDecidedFromTheDevice) {
    struct Case {
        SourceFacts facts;
        bool feeder;
    };
    // A row holds the device type, whether there is a source option, the current source and the
    // offered ones. A current "Flatbed" overrules a sheetfed type, and a mixed list without a
    // current source does not count as a feeder.
    const std::vector<Case> cases{
        {{"sheetfed scanner", false, "", {}}, true},  // no source option: its type tells
        {{"flatbed scanner", false, "", {}}, false},
        {{"flatbed scanner", true, "ADF Front", {"Flatbed", "ADF Front"}}, true},  // read back after setting
        {{"sheetfed scanner", true, "Flatbed", {"Flatbed", "ADF"}}, false},
        {{"sheetfed scanner", true, "", {"ADF Front", "ADF Duplex"}}, true},  // only feeders offered
        {{"flatbed scanner", true, "", {"Flatbed", "ADF"}}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readsFromFeeder(c.facts), c.feeder) << c.facts.deviceType << " / " << c.facts.current;
}

}  // namespace
}  // namespace companion
