; A function behind the desktop framework's command attribute is a command before it is public:
; the page's invoke calls reach it whatever its visibility. Up to two other attributes may stand
; between the command attribute and the function.
(_ (attribute_item) @_cmd . (function_item) @contract.command (#match? @_cmd "^#\\[tauri::command"))
(_ (attribute_item) @_cmd . (attribute_item) . (function_item) @contract.command (#match? @_cmd "^#\\[tauri::command"))
(_ (attribute_item) @_cmd . (attribute_item) . (attribute_item) . (function_item) @contract.command
  (#match? @_cmd "^#\\[tauri::command"))

; Items marked pub promise to every crate, pub(crate) ones to the rest of this crate; pub(super)
; and pub(in …) promise nothing outside their module.
([(function_item (visibility_modifier) @_vis) (function_signature_item (visibility_modifier) @_vis)
  (struct_item (visibility_modifier) @_vis) (enum_item (visibility_modifier) @_vis)
  (union_item (visibility_modifier) @_vis) (type_item (visibility_modifier) @_vis)
  (trait_item (visibility_modifier) @_vis) (const_item (visibility_modifier) @_vis)
  (static_item (visibility_modifier) @_vis)] @contract.public (#eq? @_vis "pub"))
([(function_item (visibility_modifier) @_vis) (function_signature_item (visibility_modifier) @_vis)
  (struct_item (visibility_modifier) @_vis) (enum_item (visibility_modifier) @_vis)
  (union_item (visibility_modifier) @_vis) (type_item (visibility_modifier) @_vis)
  (trait_item (visibility_modifier) @_vis) (const_item (visibility_modifier) @_vis)
  (static_item (visibility_modifier) @_vis)] @contract.crate (#eq? @_vis "pub(crate)"))

; A command's Option parameter may be left out by the page that invokes it.
(_ (attribute_item) @_cmd . (function_item parameters: (parameters
     (parameter pattern: (_) @member.name type: (generic_type type: (type_identifier) @_opt) @member.optional) @member.param))
  (#match? @_cmd "^#\\[tauri::command") (#eq? @_opt "Option"))
(_ (attribute_item) @_cmd . (attribute_item) . (function_item parameters: (parameters
     (parameter pattern: (_) @member.name type: (generic_type type: (type_identifier) @_opt) @member.optional) @member.param))
  (#match? @_cmd "^#\\[tauri::command") (#eq? @_opt "Option"))
(_ (attribute_item) @_cmd . (attribute_item) . (attribute_item) . (function_item parameters: (parameters
     (parameter pattern: (_) @member.name type: (generic_type type: (type_identifier) @_opt) @member.optional) @member.param))
  (#match? @_cmd "^#\\[tauri::command") (#eq? @_opt "Option"))
(function_item parameters: (parameters (parameter pattern: (_) @member.name) @member.param))
(function_signature_item parameters: (parameters (parameter pattern: (_) @member.name) @member.param))
(struct_item body: (field_declaration_list (field_declaration (visibility_modifier) name: (field_identifier) @member.name) @member.field))
(union_item body: (field_declaration_list (field_declaration (visibility_modifier) name: (field_identifier) @member.name) @member.field))
(enum_variant name: (identifier) @member.name) @member.variant
(trait_item body: (declaration_list [(function_signature_item name: (identifier) @member.name)
                                     (function_item name: (identifier) @member.name)
                                     (associated_type name: (type_identifier) @member.name)
                                     (const_item name: (identifier) @member.name)] @member.method))

(function_item body: (block) @contract.body)
(const_item value: (_) @contract.body)
(static_item value: (_) @contract.body)
(function_item return_type: (_) @contract.opaque)

; What the framework hands a command itself, never its caller, is shown but not compared.
(_ (attribute_item) @_cmd . (function_item parameters: (parameters (parameter type: (_) @_handle) @contract.ignore))
  (#match? @_cmd "^#\\[tauri::command") (#match? @_handle "^(tauri::)?(State|AppHandle|Window|WebviewWindow|Webview)\\b"))
(_ (attribute_item) @_cmd . (attribute_item) . (function_item parameters: (parameters (parameter type: (_) @_handle) @contract.ignore))
  (#match? @_cmd "^#\\[tauri::command") (#match? @_handle "^(tauri::)?(State|AppHandle|Window|WebviewWindow|Webview)\\b"))
(_ (attribute_item) @_cmd . (attribute_item) . (attribute_item) . (function_item parameters: (parameters
     (parameter type: (_) @_handle) @contract.ignore))
  (#match? @_cmd "^#\\[tauri::command") (#match? @_handle "^(tauri::)?(State|AppHandle|Window|WebviewWindow|Webview)\\b"))
; A private field is shown but not compared: no caller outside the module can name it.
(struct_item body: (field_declaration_list (field_declaration . name: (field_identifier)) @contract.ignore))
(union_item body: (field_declaration_list (field_declaration . name: (field_identifier)) @contract.ignore))

(line_comment) @contract.drop
(block_comment) @contract.drop
