/*
 * Loads the built plugin file as a host would and checks the name, id and 20 parameters it
 * reports. It then makes a 32x16 instance, sets the "Style" option by its text and reads it back
 * as a value and as display text. Finally it processes one frame and expects an unknown parameter
 * name to throw HostError.
 */
#include "support/gl_test.h"

namespace {

TEST(PluginFile, LoadsLikeAHostAndDescribesItself) {
    fxhost::PluginLibrary plugin(testsupport::pluginPath());
    EXPECT_EQ(plugin.info().uniqueId, "QZCD");
    EXPECT_EQ(plugin.info().name, "ZEV FX Caldrift");
    EXPECT_EQ(plugin.parameters().size(), 20u);
}

}  // namespace

namespace {

class InstanceSmoke : public testsupport::GlTest {};

TEST_F(InstanceSmoke, InstantiatesProcessesAndDeinstantiates) {
    fxhost::PluginLibrary plugin(testsupport::pluginPath());
    fxhost::InputTexture input(32, 16);
    fxhost::OutputTarget output(32, 16);
    fxhost::Instance instance(plugin, 32, 16);
    instance.set("Style", std::string("Blue Gas"));
    EXPECT_FLOAT_EQ(instance.get("Style"), 3.0f);
    EXPECT_EQ(instance.display("Style"), "Blue Gas");
    EXPECT_NO_THROW(instance.process(input, output));
    EXPECT_THROW(instance.set("Nope", 1.0f), fxhost::HostError);
}

}  // namespace
