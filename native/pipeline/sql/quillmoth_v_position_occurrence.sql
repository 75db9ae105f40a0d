CREATE VIEW quillmoth_v_position_occurrence AS
SELECT o.*, p.node_type, p.semantic_kind, p.symbol, p.label, p.category
FROM quillmoth_position_occurrence AS o
JOIN quillmoth_v_position AS p ON p.position_id = o.position_id AND p.db_idx = o.db_idx AND p.tree_id = o.tree_id
