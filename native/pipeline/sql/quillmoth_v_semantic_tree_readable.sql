-- One line of the outline, e.g.
--   "  - [N001/N002] N002 Repeat x4095 | Rep x4095 | anchors=8190 total_us=12.500"
CREATE VIEW IF NOT EXISTS quillmoth_v_semantic_tree_readable AS
SELECT n.tree_id, n.db_idx, n.device_id, n.view_name, n.tree_kind, n.preorder_idx, n.local_node_id,
       n.parent_local_node_id, n.path, n.display_depth,
       printf('%*s', COALESCE(n.display_depth, 0) * 2, '')
         || '- [' || COALESCE(NULLIF(n.path, ''), 'root') || '] '
         || n.local_node_id || ' '
         || CASE
              WHEN n.node_type = 'Repeat' THEN 'Repeat x' || COALESCE(n.repeat_count, 1)
              WHEN n.node_type = 'Seq' THEN 'Seq'
              ELSE COALESCE(NULLIF(n.node_type, ''), 'Node')
            END
         || ' | ' || COALESCE(NULLIF(n.label, ''), NULLIF(n.symbol, ''), n.semantic_kind, '')
         || ' | anchors=' || COALESCE(n.anchor_count, 0)
         || ' total_us=' || printf('%.3f', COALESCE(n.total_us, 0.0))
         || CASE
              WHEN COALESCE(n.hidden_aux_event_count, 0.0) > 0.0
                THEN ' hidden_aux=' || printf('%.0f', n.hidden_aux_event_count)
                     || ' hidden_aux_us=' || printf('%.3f', COALESCE(n.hidden_aux_us, 0.0))
              ELSE ''
            END AS line
FROM quillmoth_semantic_node AS n
