#pragma once

#include "host/HostedPlugin.h"

#include <gtest/gtest.h>

namespace zarva::test
{
// The bundle this build made, loaded through the framework's VST3 hosting.
inline std::unique_ptr<zarva::host::HostedPlugin> loadBundle()
{
    juce::String error;
    auto plugin = zarva::host::HostedPlugin::load (juce::File (ZARVA_DEFAULT_BUNDLE), error);
    EXPECT_NE (plugin, nullptr) << error;
    return plugin;
}
} // namespace zarva::test
