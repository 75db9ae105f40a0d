-- The joins use the event id alone: a replay's event and anchor are matched
-- whatever database or device they were stored under.
CREATE VIEW IF NOT EXISTS quillmoth_v_cuda_graph_replay AS
SELECT g.*, e.symbol, e.label, e.task_type, e.semantic_role, e.semantic_role_reason, a.anchor_idx
FROM quillmoth_cuda_graph_replay AS g
JOIN quillmoth_event AS e ON e.event_id = g.event_id
LEFT JOIN quillmoth_anchor AS a ON a.event_id = e.event_id
