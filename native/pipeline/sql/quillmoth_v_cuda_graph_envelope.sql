CREATE VIEW IF NOT EXISTS quillmoth_v_cuda_graph_envelope AS
SELECT ge.*, graph_anchor.anchor_idx AS graph_anchor_idx, graph.label AS graph_label,
       graph.stream_id AS graph_stream_id, child.label AS child_label, child.task_type AS child_task_type,
       child.source_table AS child_source_table, child.stream_id AS child_stream_id, child.symbol AS child_symbol,
       child.semantic_role AS child_semantic_role
FROM quillmoth_cuda_graph_envelope AS ge
JOIN quillmoth_event AS graph ON graph.event_id = ge.graph_event_id
LEFT JOIN quillmoth_anchor AS graph_anchor ON graph_anchor.event_id = graph.event_id
JOIN quillmoth_event AS child ON child.event_id = ge.child_event_id
