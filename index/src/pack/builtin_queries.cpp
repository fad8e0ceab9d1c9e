// The tags and imports queries of the built-in language packs. Within a text the more specific
// patterns come first: where two patterns tag one name node, the earlier one wins.
#include "pack/builtin_queries.h"

namespace calvorine_index::pack {

// A function in an impl or trait body also matches the plain function patterns, so the method
// patterns must stay above them. Likewise `self.run()` is caught first with its qualifier, and
// `x.run()` falls to the next pattern without one. `impl Draw for Circle` gives two implementation
// references, Draw and Circle, and `Circle::new()` gives a call to `new` and a type reference to
// Circle. The general type_identifier pattern comes after the specific ones and leaves out "Self".
// The value patterns want two or more characters in capitals, digits or underscores: MAX_LEN
// matches, a lone N does not.
const std::string_view kRustTags = R"scm(
(impl_item body: (declaration_list (function_item name: (identifier) @name) @definition.method))
(trait_item body: (declaration_list (function_item name: (identifier) @name) @definition.method))
(impl_item body: (declaration_list (function_signature_item name: (identifier) @name) @definition.method))
(trait_item body: (declaration_list (function_signature_item name: (identifier) @name) @definition.method))
(function_item name: (identifier) @name) @definition.function
(function_signature_item name: (identifier) @name) @definition.function
(struct_item name: (type_identifier) @name) @definition.class
(enum_item name: (type_identifier) @name) @definition.class
(union_item name: (type_identifier) @name) @definition.class
(type_item name: (type_identifier) @name) @definition.type
(associated_type name: (type_identifier) @name) @definition.type
(trait_item name: (type_identifier) @name) @definition.interface
(mod_item name: (identifier) @name) @definition.module
(macro_definition name: (identifier) @name) @definition.macro
(const_item name: (identifier) @name) @definition.constant
(static_item name: (identifier) @name) @definition.constant
(field_declaration name: (field_identifier) @name) @definition.field
(enum_variant name: (identifier) @name) @definition.variant

(impl_item trait: [(type_identifier) @name
                   (scoped_type_identifier name: (type_identifier) @name)
                   (generic_type type: [(type_identifier) @name (scoped_type_identifier name: (type_identifier) @name)])]) @reference.implementation
(impl_item type: [(type_identifier) @name
                  (scoped_type_identifier name: (type_identifier) @name)
                  (generic_type type: [(type_identifier) @name (scoped_type_identifier name: (type_identifier) @name)])]) @reference.implementation

(call_expression function: (field_expression value: (self) @qualifier field: (field_identifier) @name)) @reference.method
(call_expression function: (field_expression field: (field_identifier) @name)) @reference.method
(call_expression function: (generic_function function: (field_expression value: (self) @qualifier field: (field_identifier) @name))) @reference.method
(call_expression function: (generic_function function: (field_expression field: (field_identifier) @name))) @reference.method
(call_expression function: (identifier) @name) @reference.call
(call_expression function: (scoped_identifier path: (_) @qualifier name: (identifier) @name)) @reference.call
(call_expression function: (generic_function function: (identifier) @name)) @reference.call
(call_expression function: (generic_function function: (scoped_identifier path: (_) @qualifier name: (identifier) @name))) @reference.call
(tuple_struct_pattern type: (identifier) @name) @reference.call
(tuple_struct_pattern type: (scoped_identifier path: (_) @qualifier name: (identifier) @name)) @reference.call
(macro_invocation macro: (identifier) @name) @reference.macro
(macro_invocation macro: (scoped_identifier path: (_) @qualifier name: (identifier) @name)) @reference.macro
(struct_expression name: (type_identifier) @name) @reference.class
(struct_expression name: (scoped_type_identifier path: (_) @qualifier name: (type_identifier) @name)) @reference.class
(struct_pattern type: (type_identifier) @name) @reference.class
(struct_pattern type: (scoped_type_identifier path: (_) @qualifier name: (type_identifier) @name)) @reference.class

(call_expression function: (scoped_identifier path: (identifier) @name) @_call (#not-eq? @name "Self")) @reference.type
(call_expression function: (scoped_identifier path: (scoped_identifier path: (_) @qualifier name: (identifier) @name)
  (#match? @name "^[A-Z]"))) @reference.type
(scoped_type_identifier path: (_) @qualifier name: (type_identifier) @name) @reference.type
((type_identifier) @name @reference.type (#not-eq? @name "Self"))

((identifier) @name @reference.value (#match? @name "^[A-Z][A-Z0-9_]+$"))
(scoped_identifier path: (_) @qualifier name: (identifier) @name (#match? @name "^[A-Z][A-Z0-9_]+$")) @reference.value
)scm";

// Captures the name an import brings into the file, with no @import.source. `use a::b as c` gives
// c, through the alias, and `use std::{io, fs::File}` gives io and File. The use_list patterns are
// not tied to a parent, so they also reach lists nested inside other lists. A wildcard has no name
// of its own, so its path is captured instead: `use crate::model::*` gives crate::model. That
// pattern is tied to source_file, so `use super::*` inside an inline `mod tests` block adds
// nothing, while the other patterns match at any depth.
const std::string_view kRustImports = R"scm(
(use_declaration argument: (identifier) @import.name)
(use_declaration argument: (scoped_identifier name: (identifier) @import.name))
(use_as_clause alias: (identifier) @import.name)
(use_list (identifier) @import.name)
(use_list (self) @import.name)
(use_list (scoped_identifier name: (identifier) @import.name))
(source_file (use_declaration argument: (use_wildcard [(identifier) (scoped_identifier) (crate) (super) (self)] @import.name)))
)scm";

// The first four patterns tag functions held in an object of a top-level declaration, exported or
// not, bare or behind `satisfies` or `as`: `const api = { load: () => 1 }` gives the method load.
// The arrow function pattern stands above the constant patterns so that `const f = () => 1` stays
// a function. Constants are tied to program, which keeps locals out. `api.load()` takes the
// qualified method pattern, while `a.b.load()` falls to the one without a qualifier. Value
// references are listed by position, such as argument, operand or return, because a bare
// identifier pattern would also tag declared names and parameters.
const std::string_view kTypeScriptTags = R"scm(
(program (lexical_declaration (variable_declarator value: (object (pair key: (property_identifier) @name value: [(arrow_function) (function_expression)]) @definition.method))))
(program (export_statement declaration: (lexical_declaration (variable_declarator value: (object (pair key: (property_identifier) @name value: [(arrow_function) (function_expression)]) @definition.method)))))
(program (lexical_declaration (variable_declarator value: [(satisfies_expression (object (pair key: (property_identifier) @name value: [(arrow_function) (function_expression)]) @definition.method))
                                                          (as_expression (object (pair key: (property_identifier) @name value: [(arrow_function) (function_expression)]) @definition.method))])))
(program (export_statement declaration: (lexical_declaration (variable_declarator value: [(satisfies_expression (object (pair key: (property_identifier) @name value: [(arrow_function) (function_expression)]) @definition.method))
                                                          (as_expression (object (pair key: (property_identifier) @name value: [(arrow_function) (function_expression)]) @definition.method))]))))
(function_declaration name: (identifier) @name) @definition.function
(generator_function_declaration name: (identifier) @name) @definition.function
(function_signature name: (identifier) @name) @definition.function
(variable_declarator name: (identifier) @name value: [(arrow_function) (function_expression)]) @definition.function
(class_declaration name: (type_identifier) @name) @definition.class
(abstract_class_declaration name: (type_identifier) @name) @definition.class
(enum_declaration name: (identifier) @name) @definition.class
(interface_declaration name: (type_identifier) @name) @definition.interface
(type_alias_declaration name: (type_identifier) @name) @definition.type
(internal_module name: [(identifier) (nested_identifier)] @name) @definition.module
(module name: [(identifier) (string) (nested_identifier)] @name) @definition.module
(method_definition name: [(property_identifier) (private_property_identifier)] @name) @definition.method
(method_signature name: (property_identifier) @name) @definition.method
(abstract_method_signature name: (property_identifier) @name) @definition.method
(program (lexical_declaration (variable_declarator name: (identifier) @name) @definition.constant))
(program (export_statement declaration: (lexical_declaration (variable_declarator name: (identifier) @name) @definition.constant)))

(call_expression function: (identifier) @name) @reference.call
(call_expression function: (member_expression object: (identifier) @qualifier property: (property_identifier) @name)) @reference.method
(call_expression function: (member_expression property: (property_identifier) @name)) @reference.method
(new_expression constructor: (identifier) @name) @reference.class
(extends_clause value: (identifier) @name) @reference.class
(implements_clause (type_identifier) @name) @reference.implementation
(implements_clause (generic_type name: (type_identifier) @name)) @reference.implementation
(extends_type_clause type: (type_identifier) @name) @reference.interface
(extends_type_clause type: (generic_type name: (type_identifier) @name)) @reference.interface
(nested_type_identifier module: (identifier) @qualifier name: (type_identifier) @name) @reference.type
((type_identifier) @name @reference.type)

(arguments (identifier) @name @reference.value)
(assignment_expression right: (identifier) @name @reference.value)
(binary_expression left: (identifier) @name @reference.value)
(binary_expression right: (identifier) @name @reference.value)
(unary_expression argument: (identifier) @name @reference.value)
(return_statement (identifier) @name @reference.value)
(spread_element (identifier) @name @reference.value)
(array (identifier) @name @reference.value)
(export_specifier name: (identifier) @name @reference.value)
(export_statement value: (identifier) @name @reference.value)
(subscript_expression object: (identifier) @name @reference.value)
(subscript_expression index: (identifier) @name @reference.value)
(variable_declarator value: (identifier) @name @reference.value)
(pair value: (identifier) @name @reference.value)
(shorthand_property_identifier) @name @reference.value
(member_expression object: (identifier) @qualifier property: (property_identifier) @name) @reference.value
(member_expression object: (identifier) @name @reference.value)
)scm";

// Holds just the JSX patterns, apart from kTypeScriptTags because plain TypeScript files have no
// JSX. The capital letter tells a component from a host element: `<Button>` is tagged and `<div>`
// is not. Opening and self-closing elements are separate nodes and need a pattern each; closing
// tags are left out, so `<Card></Card>` counts once. A dotted name such as `<Menu.Item>` is not a
// plain identifier and does not match here. The last pattern wants the identifier directly inside
// the braces: `{count}` gives count, while `{format(count)}` has a call there and is not matched
// by it.
const std::string_view kTsxTags = R"scm(
(jsx_opening_element name: (identifier) @name (#match? @name "^[A-Z]")) @reference.component
(jsx_self_closing_element name: (identifier) @name (#match? @name "^[A-Z]")) @reference.component
(jsx_expression (identifier) @name @reference.value)
)scm";

// Pairs each name with its module, and string_fragment leaves the quotes out of the source.
// `!alias` keeps `import { a as b }` from yielding a as well as b, and re-exports follow the same
// rule. Exports use `_` for the name because it need not be an ordinary identifier. `export *
// from` captures the star itself as the name, while `export * as ns from` goes through
// namespace_export. An import without a clause, such as `import "./setup"`, matches nothing. The
// last pattern reads `const Page = lazy(() => import("./page"))`, also with `.then(...)` after the
// import; the callee must be the bare name lazy.
const std::string_view kTypeScriptImports = R"scm(
(import_statement (import_clause (named_imports (import_specifier name: (identifier) @import.name !alias))) source: (string (string_fragment) @import.source))
(import_statement (import_clause (named_imports (import_specifier alias: (identifier) @import.name))) source: (string (string_fragment) @import.source))
(import_statement (import_clause (identifier) @import.name) source: (string (string_fragment) @import.source))
(import_statement (import_clause (namespace_import (identifier) @import.name)) source: (string (string_fragment) @import.source))
(export_statement (export_clause (export_specifier name: (_) @import.name !alias)) source: (string (string_fragment) @import.source))
(export_statement (export_clause (export_specifier alias: (_) @import.name)) source: (string (string_fragment) @import.source))
(export_statement "*" @import.name . source: (string (string_fragment) @import.source))
(export_statement (namespace_export (_) @import.name) source: (string (string_fragment) @import.source))
((variable_declarator name: (identifier) @import.name
   value: (call_expression function: (identifier) @_lazy
     arguments: (arguments [(arrow_function body: (call_expression function: (import) arguments: (arguments (string (string_fragment) @import.source))))
                            (arrow_function body: (call_expression function: (member_expression object: (call_expression function: (import) arguments: (arguments (string (string_fragment) @import.source))))))])))
 (#eq? @_lazy "lazy"))
)scm";

// The grammar sees plain lists and symbols, so a definition is recognised by the text of its head.
// The dots pin the head to the first place and the name to the second; without them any later
// symbol could pass for the name. `(defprotocol Store (fetch [s]))` gives the method fetch, and
// that pattern comes first because `(fetch [s])` also looks like a call. defmethod is a reference
// to its multimethod, not a new definition. The last two patterns accept any list head and any
// symbol, so they must stay at the end. `(str/join xs)` gives join with the qualifier str.
const std::string_view kClojureTags = R"scm(
((list_lit . (sym_lit name: (sym_name) @_head) . (sym_lit) (list_lit . (sym_lit name: (sym_name) @name)) @definition.method)
 (#any-of? @_head "defprotocol" "definterface"))
((list_lit . (sym_lit name: (sym_name) @_head) . (sym_lit name: (sym_name) @name)) @definition.function
 (#any-of? @_head "defn" "defn-" "defmulti"))
((list_lit . (sym_lit name: (sym_name) @_head) . (sym_lit name: (sym_name) @name)) @definition.macro
 (#eq? @_head "defmacro"))
((list_lit . (sym_lit name: (sym_name) @_head) . (sym_lit name: (sym_name) @name)) @definition.constant
 (#any-of? @_head "def" "defonce" "defstate"))
((list_lit . (sym_lit name: (sym_name) @_head) . (sym_lit name: (sym_name) @name)) @definition.class
 (#any-of? @_head "defrecord" "deftype"))
((list_lit . (sym_lit name: (sym_name) @_head) . (sym_lit name: (sym_name) @name)) @definition.interface
 (#any-of? @_head "defprotocol" "definterface"))
((list_lit . (sym_lit name: (sym_name) @_head) . (sym_lit name: (sym_name) @name)) @definition.test
 (#any-of? @_head "deftest" "defspec"))

((list_lit . (sym_lit name: (sym_name) @_head) . (sym_lit namespace: (sym_ns)? @qualifier name: (sym_name) @name)) @reference.implementation
 (#eq? @_head "defmethod"))
(list_lit . (sym_lit namespace: (sym_ns)? @qualifier name: (sym_name) @name)) @reference.call
(sym_lit namespace: (sym_ns)? @qualifier name: (sym_name) @name) @reference.value
)scm";

// In `[clojure.string :as str :refer [join]]` the keyword need not follow the source directly, so
// both patterns match and give str and join. `:refer :all` has no names to list, so the keyword
// itself is captured, and it is compared with its colon because the whole kwd_lit is taken. A bare
// `clojure.set` or `[clojure.set]` uses one node as source and name; the closing dot in the vector
// form keeps `[a.b :as b]` from matching there too. The last two patterns read a quoted `(require
// '[a.b :as b])` outside ns, where the head is a symbol and not a keyword.
const std::string_view kClojureImports = R"scm(
((list_lit . (sym_lit name: (sym_name) @_ns)
   (list_lit . (kwd_lit name: (kwd_name) @_req)
     (vec_lit . (sym_lit) @import.source (kwd_lit name: (kwd_name) @_as) . (sym_lit) @import.name)))
 (#eq? @_ns "ns") (#eq? @_req "require") (#any-of? @_as "as" "as-alias"))
((list_lit . (sym_lit name: (sym_name) @_ns)
   (list_lit . (kwd_lit name: (kwd_name) @_req)
     (vec_lit . (sym_lit) @import.source (kwd_lit name: (kwd_name) @_refer) . (vec_lit (sym_lit) @import.name))))
 (#eq? @_ns "ns") (#eq? @_req "require") (#eq? @_refer "refer"))
((list_lit . (sym_lit name: (sym_name) @_ns)
   (list_lit . (kwd_lit name: (kwd_name) @_req)
     (vec_lit . (sym_lit) @import.source (kwd_lit name: (kwd_name) @_refer) . (kwd_lit) @import.name)))
 (#eq? @_ns "ns") (#eq? @_req "require") (#eq? @_refer "refer") (#eq? @import.name ":all"))
((list_lit . (sym_lit name: (sym_name) @_ns)
   (list_lit . (kwd_lit name: (kwd_name) @_req) (sym_lit) @import.name @import.source))
 (#eq? @_ns "ns") (#eq? @_req "require"))
((list_lit . (sym_lit name: (sym_name) @_ns)
   (list_lit . (kwd_lit name: (kwd_name) @_req) (vec_lit . (sym_lit) @import.name @import.source .)))
 (#eq? @_ns "ns") (#eq? @_req "require"))
((list_lit . (sym_lit name: (sym_name) @_req)
   (quoting_lit (vec_lit . (sym_lit) @import.source (kwd_lit name: (kwd_name) @_as) . (sym_lit) @import.name)))
 (#eq? @_req "require") (#any-of? @_as "as" "as-alias"))
((list_lit . (sym_lit name: (sym_name) @_req)
   (quoting_lit (vec_lit . (sym_lit) @import.source (kwd_lit name: (kwd_name) @_refer) . (vec_lit (sym_lit) @import.name))))
 (#eq? @_req "require") (#eq? @_refer "refer"))
)scm";

}  // namespace calvorine_index::pack
