/*
 * Checks the settings answers against a store in a temporary directory and a local ProxyPolicy, so
 * the process-wide cell stays untouched.
 */
#include <gtest/gtest.h>

#include "network/network.h"
#include "storage/storage.h"
#include "support/temp_dir.h"

namespace folivox::network {
namespace {

TEST(NetworkSettings, SetTakesEffectOnlyAtTheNextStartAndRepairsABadValue) {
  testing::TempDir dir;
  storage::StorageState state(dir.path());
  ProxyPolicy policy;
  ASSERT_TRUE(policy.set(false).has_value());

  auto fresh = get_network_settings(state, policy);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(nlohmann::ordered_json(*fresh).dump(),
            R"({"ignoreSystemProxy":false,"effectiveIgnoreSystemProxy":false,"supported":true,"unsupportedReason":null})");

  // The JSON string "true" is not the boolean true, so the next read fails.
  ASSERT_TRUE(storage::set_app_setting(state, kIgnoreSystemProxyKey, "true").has_value());
  auto invalid = get_network_settings(state, policy);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_EQ(invalid.error().code, kNetworkSettingsInvalid);

  auto set = set_network_settings(state, true, policy);
  ASSERT_TRUE(set.has_value());
  // The stored half is now true, while the policy set to false above keeps the effective half
  // false.
  EXPECT_EQ(*set, (NetworkSettings{true, false}));
  EXPECT_EQ(get_network_settings(state, policy), set);
}

TEST(NetworkSettings, UnsetPolicyReadsAsNotIgnored) {
  testing::TempDir dir;
  storage::StorageState state(dir.path());
  ProxyPolicy policy;
  // This policy was never set, so the effective half comes from value_or(false).
  auto set = set_network_settings(state, true, policy);
  ASSERT_TRUE(set.has_value());
  EXPECT_FALSE(set->effective_ignore_system_proxy);
}

}  // namespace
}  // namespace folivox::network
