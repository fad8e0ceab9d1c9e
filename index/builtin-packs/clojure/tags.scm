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
