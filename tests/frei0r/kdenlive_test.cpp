// The Kdenlive description of the filter: well-formed, and every parameter
// the filter offers, in its order, with its kind, range and default as the
// filter reports them. (Kdenlive itself cannot run here.)
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

extern "C" {
#include <frei0r.h>
}

#include <cmath>
#include <string>
#include <vector>

#include "host/host.h"
#include "support/gl_test.h"
#include "tools/frei0r/parameters.h"

namespace {

// A missing attribute and an empty one both come back as an empty string; the libxml copy is freed
// before returning.
std::string attribute(xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!value) return {};
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

// Uses the first element child with that name and returns all the text beneath it; returns empty
// when there is no such child.
std::string childText(xmlNode* node, const char* name) {
    for (xmlNode* c = node->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && std::string(reinterpret_cast<const char*>(c->name)) == name) {
            xmlChar* value = xmlNodeGetContent(c);
            std::string text(value ? reinterpret_cast<const char*>(value) : "");
            xmlFree(value);
            return text;
        }
    return {};
}

// The value starts at NaN, so a text that fails to parse also makes every later comparison with
// the result fail.
double number(const std::string& text) {
    double value = std::nan("");
    EXPECT_TRUE(fxhost::parseNumber(text, value)) << "'" << text << "'";
    return value;
}

TEST(KdenliveDescription, NamesEveryParameterWithItsKindRangeAndDefault) {
    // XML_PARSE_NONET keeps libxml from fetching anything over the network while parsing.
    xmlDoc* doc = xmlReadFile(CALDRIFT_KDENLIVE_XML, nullptr, XML_PARSE_NONET);
    ASSERT_NE(doc, nullptr) << "not well-formed: " << CALDRIFT_KDENLIVE_XML;
    xmlNode* effect = xmlDocGetRootElement(doc);
    ASSERT_STREQ(reinterpret_cast<const char*>(effect->name), "effect");
    EXPECT_EQ(attribute(effect, "tag"), "frei0r.caldrift");  // MLT's name for caldrift.so
    EXPECT_EQ(attribute(effect, "id"), "frei0r.caldrift");
    EXPECT_FALSE(childText(effect, "name").empty());
    EXPECT_FALSE(childText(effect, "description").empty());

    // Parameter elements are gathered in document order, which the loop below compares position by
    // position with the plugin's own order.
    std::vector<xmlNode*> described;
    for (xmlNode* c = effect->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && std::string(reinterpret_cast<const char*>(c->name)) == "parameter")
            described.push_back(c);

    fxhost::PluginLibrary plugin(testsupport::pluginPath());
    const std::vector<frei0r::Parameter> parameters = frei0r::describe(plugin.parameters());
    // A fresh Values holds each parameter's default, read back in frei0r units.
    const frei0r::Values defaults(parameters);
    // The counts must match before described is indexed by the plugin's positions.
    ASSERT_EQ(described.size(), parameters.size());
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const frei0r::Parameter& p = parameters[i];
        xmlNode* node = described[i];
        SCOPED_TRACE(p.name);
        EXPECT_EQ(attribute(node, "name"), p.name);  // the property MLT sets
        EXPECT_EQ(childText(node, "name"), p.name);  // the label Kdenlive shows
        const std::string type = attribute(node, "type");
        if (p.kind == frei0r::Kind::Option) {
            EXPECT_EQ(type, "list");
            std::string list, shown;
            for (std::size_t e = 0; e < p.options.size(); ++e) {
                // Options A, B, C become paramlist A;B;C and the display text A,B,C.
                list += (e ? ";" : "") + p.options[e];
                shown += (e ? "," : "") + p.options[e];
            }
            EXPECT_EQ(attribute(node, "paramlist"), list);
            EXPECT_EQ(childText(node, "paramlistdisplay"), shown);
            EXPECT_EQ(attribute(node, "default"), defaults.text(i));
        } else if (p.kind == frei0r::Kind::Event) {
            EXPECT_EQ(type, "bool");
            // An event's default must be 0, whatever the plugin reports for it.
            EXPECT_EQ(attribute(node, "default"), "0");
        } else {
            ASSERT_EQ(p.kind, frei0r::Kind::Range);
            EXPECT_EQ(type, "animated");
            // Kdenlive hands MLT value / factor: the slider must cover
            // frei0r's 0..1 and start at the default.
            const double factor = number(attribute(node, "factor"));
            // The minimum must divide to exactly zero; the maximum and the default allow rounding
            // in the written numbers.
            EXPECT_EQ(number(attribute(node, "min")) / factor, 0.0);
            EXPECT_NEAR(number(attribute(node, "max")) / factor, 1.0, 1e-9);
            EXPECT_NEAR(number(attribute(node, "default")) / factor, defaults.number(i), 1e-5);
            // The comment states the range in the parameter's own units.
            const std::string comment = childText(node, "comment");
            // The texts numberText gives for the minimum and the maximum must appear verbatim in
            // the comment.
            EXPECT_NE(comment.find(frei0r::numberText(p.minimum)), std::string::npos) << comment;
            EXPECT_NE(comment.find(frei0r::numberText(p.maximum)), std::string::npos) << comment;
        }
    }
    xmlFreeDoc(doc);
}

}  // namespace
