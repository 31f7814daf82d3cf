/*
 * Checks a JSON value against a schema that uses a small set of JSON Schema keywords, and collects
 * readable problems instead of stopping at the first. The checker walks schema and value together,
 * calling itself for alternatives, conditions, members and array elements. The path grows along
 * the way, as in "$.basket.models[2].name", so each problem tells where it was found. Keywords
 * outside the set are reported too, so a schema cannot seem to hold through a rule that was never
 * applied.
 */
#include "tests/docs/schema_subset.h"

#include <algorithm>
#include <array>
#include <regex>
#include <string_view>

using namespace kivo_json;

namespace {

// "$schema", "$id", "title" and "description" are accepted but not evaluated. A keyword added here
// without code in the checker would be silently ignored.
constexpr std::array<std::string_view, 16> knownKeywords = {
    "$schema", "$id", "$defs", "$ref", "title", "description", "type", "properties",
    "required", "items", "enum", "anyOf", "if", "then", "else", "pattern",
};

// Keeps only a reference to the root schema, which must outlive the checker. The problems go into
// a list passed by the caller, so a trial run can use a list of its own.
class Checker
{
public:
    Checker(const Json &root, bool reportUndeclaredKeys)
        : m_root(root)
        , m_reportUndeclaredKeys(reportUndeclaredKeys)
    { }

    // `keysDeclaredHere` is false for the then/else branches, whose
    // "properties" add to those of the object schema around them.
    void check(const Json &schema, const Json &value, const std::string &path, std::vector<std::string> &problems,
               bool keysDeclaredHere = true) const
    {
        // All checks below use the schema that a "$ref" leads to, not the one that holds the
        // reference.
        const Json &node = resolved(schema, path, problems);
        for (const auto &[keyword, argument] : node.items()) {
            if (std::find(knownKeywords.begin(), knownKeywords.end(), keyword) == knownKeywords.end())
                problems.push_back(path + ": the schema uses the unsupported keyword " + keyword);
        }
        // A wrong type does not end the check. The later steps test the kind of the value
        // themselves where they depend on it.
        if (const auto type = node.find("type"); type != node.end() && !hasType(*type, value))
            problems.push_back(path + ": " + jsonKindName(value) + " where the schema expects " + type->dump());
        if (const auto values = node.find("enum"); values != node.end()
            && std::find(values->begin(), values->end(), value) == values->end())
            problems.push_back(path + ": " + value.dump() + " is not one of " + values->dump());
        // The search accepts a match anywhere in the text, so a pattern for the whole text needs
        // its own anchors: "de" also accepts "model", "^de$" does not.
        if (const auto pattern = node.find("pattern"); pattern != node.end() && value.is_string()
            && !std::regex_search(value.get<std::string>(), std::regex(pattern->get<std::string>())))
            problems.push_back(path + ": \"" + value.get<std::string>() + "\" does not match " + pattern->dump());
        if (const auto branches = node.find("anyOf"); branches != node.end()) {
            const bool matched = std::any_of(branches->begin(), branches->end(), [&](const Json &branch) {
                // The problems of a branch only decide whether it matches and are then dropped; a
                // failure of all branches is reported as one line.
                std::vector<std::string> branchProblems;
                check(branch, value, path, branchProblems, keysDeclaredHere);
                return branchProblems.empty();
            });
            if (!matched)
                problems.push_back(path + ": matches none of the alternatives");
        }
        if (const auto condition = node.find("if"); condition != node.end()) {
            std::vector<std::string> conditionProblems;
            // A condition that fails is no problem of the value, hence the separate list. Passing
            // false keeps keys that the condition does not mention from turning it false.
            check(*condition, value, path, conditionProblems, false);
            // When the chosen branch is absent, the condition has no effect.
            const auto branch = node.find(conditionProblems.empty() ? "then" : "else");
            if (branch != node.end())
                check(*branch, value, path, problems, false);
        }
        if (value.is_object())
            checkObject(node, value, path, problems, keysDeclaredHere);
        if (const auto items = node.find("items"); items != node.end() && value.is_array()) {
            for (std::size_t i = 0; i < value.size(); ++i)
                check(*items, value[i], path + '[' + std::to_string(i) + ']', problems);
        }
    }

private:
    // Follows a chain of references to the schema at its end. "#/$defs/Box" is looked up as "Box"
    // in the "$defs" of the root, even when the reference stands deep inside.
    const Json &resolved(const Json &schema, const std::string &path, std::vector<std::string> &problems) const
    {
        const auto ref = schema.find("$ref");
        if (ref == schema.end())
            return schema;
        constexpr std::string_view prefix = "#/$defs/";
        const std::string target = ref->get<std::string>();
        const auto defs = m_root.find("$defs");
        if (target.starts_with(prefix) && defs != m_root.end() && defs->contains(target.substr(prefix.size())))
            return resolved((*defs)[target.substr(prefix.size())], path, problems);
        problems.push_back(path + ": the schema refers to the missing " + target);
        // Static, because a reference to it is returned. Being empty, it adds no further problems
        // after the missing target.
        static const Json empty = Json::object();
        return empty;
    }

    void checkObject(const Json &node, const Json &value, const std::string &path,
                     std::vector<std::string> &problems, bool keysDeclaredHere) const
    {
        // Comes before the properties, since a schema may require keys without describing them.
        if (const auto required = node.find("required"); required != node.end()) {
            for (const Json &key : *required) {
                if (!value.contains(key.get<std::string>()))
                    problems.push_back(path + ": the required key " + key.dump() + " is missing");
            }
        }
        const auto properties = node.find("properties");
        // Without "properties" there is nothing to compare the keys with, so none is reported as
        // undeclared.
        if (properties == node.end())
            return;
        for (const auto &[key, member] : value.items()) {
            // A member starts again with keysDeclaredHere true, because its schema stands for an
            // object of its own.
            if (const auto property = properties->find(key); property != properties->end())
                check(*property, member, path + '.' + key, problems);
            else if (m_reportUndeclaredKeys && keysDeclaredHere)
                problems.push_back(path + ": the key \"" + key + "\" is not in the schema");
        }
    }

    static bool hasType(const Json &type, const Json &value)
    {
        // A list such as ["string", "null"] accepts a value that fits one of its types.
        if (type.is_array())
            return std::any_of(type.begin(), type.end(), [&value](const Json &one) { return hasType(one, value); });
        const std::string name = type.get<std::string>();
        // "integer" as the display reads it: written without a fraction.
        return (name == "integer" && value.is_number_integer()) || (name == "number" && value.is_number())
            || (name == "string" && value.is_string()) || (name == "boolean" && value.is_boolean())
            || (name == "null" && value.is_null()) || (name == "object" && value.is_object())
            || (name == "array" && value.is_array());
    }

    const Json &m_root;
    bool m_reportUndeclaredKeys;
};

} // namespace

std::vector<std::string> schemaProblems(const Json &schema, const Json &value, bool reportUndeclaredKeys)
{
    std::vector<std::string> problems;
    // The schema is passed twice: as the root for resolving references and as the first schema to
    // apply. "$" stands for the whole value, and an empty result means that no problem was found.
    Checker(schema, reportUndeclaredKeys).check(schema, value, "$", problems);
    return problems;
}
