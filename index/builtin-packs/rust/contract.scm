; Public items are promises to code outside them; their public fields and variants are members.
((function_item (visibility_modifier) @_vis) @contract.public (#eq? @_vis "pub"))
((struct_item (visibility_modifier) @_vis) @contract.public (#eq? @_vis "pub"))
((enum_item (visibility_modifier) @_vis) @contract.public (#eq? @_vis "pub"))
((trait_item (visibility_modifier) @_vis) @contract.public (#eq? @_vis "pub"))
((const_item (visibility_modifier) @_vis) @contract.public (#eq? @_vis "pub"))
((type_item (visibility_modifier) @_vis) @contract.public (#eq? @_vis "pub"))
(field_declaration (visibility_modifier) name: (field_identifier) @member.name) @member.field
(enum_variant name: (identifier) @member.name) @member.variant
(parameter pattern: (identifier) @member.name) @member.param
(function_item body: (block) @contract.body)
(function_item return_type: (_) @contract.opaque)
(line_comment) @contract.drop
(block_comment) @contract.drop
