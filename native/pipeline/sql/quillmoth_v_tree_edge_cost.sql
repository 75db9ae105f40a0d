CREATE VIEW quillmoth_v_tree_edge_cost AS
SELECT edge.*, CASE WHEN member.node_id IS NULL THEN 'missing' ELSE 'supported' END AS child_cost_support,
       member.child_compute_us, member.child_comm_us, member.child_uncovered_us, member.child_total_us,
       member.child_self_us, member.child_aux_us
FROM quillmoth_v_tree_edge AS edge
LEFT JOIN (
  SELECT node_id, db_idx, device_id, view_name, occurrence_idx, round(sum(compute_us), 3) AS child_compute_us,
         round(sum(comm_us), 3) AS child_comm_us, round(sum(idle_us), 3) AS child_uncovered_us,
         round(sum(total_us), 3) AS child_total_us, round(sum(self_us), 3) AS child_self_us,
         round(sum(aux_us), 3) AS child_aux_us
  FROM quillmoth_viz_node_anchor
  GROUP BY node_id, db_idx, device_id, view_name, occurrence_idx) AS member
  ON member.node_id = edge.child_position_id AND member.db_idx = edge.db_idx AND member.device_id = edge.device_id
 AND member.view_name = edge.cost_view_name AND member.occurrence_idx = edge.child_occurrence_idx
