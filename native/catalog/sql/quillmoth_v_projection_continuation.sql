-- A recipe can follow another once every required parameter of the target
-- finds a result coordinate of the source of the same kind; each such pair
-- then lists every coordinate-to-parameter transfer, nullable ones too.
CREATE VIEW quillmoth_v_projection_continuation AS
WITH readiness AS (
  SELECT source.projection_name AS source_projection, target.projection_name AS target_projection,
         (SELECT COUNT(*) FROM quillmoth_projection_parameter p
           WHERE p.projection_name = target.projection_name AND p.is_nullable = 0) AS required_coordinate_count,
         (SELECT COUNT(*) FROM quillmoth_projection_parameter p
           WHERE p.projection_name = target.projection_name AND p.is_nullable = 0
             AND EXISTS (SELECT 1 FROM quillmoth_projection_coordinate c
                          WHERE c.projection_name = source.projection_name
                            AND c.coordinate_kind = p.coordinate_kind)) AS matched_required_coordinate_count
  FROM quillmoth_projection_recipe source
  CROSS JOIN quillmoth_projection_recipe target
  WHERE source.projection_name != target.projection_name
)
SELECT ready.source_projection, ready.target_projection, output.result_column AS source_column,
       parameter.parameter_name AS target_parameter, output.coordinate_kind,
       parameter.is_nullable AS target_parameter_nullable, ready.required_coordinate_count
FROM readiness ready
JOIN quillmoth_projection_coordinate output ON output.projection_name = ready.source_projection
JOIN quillmoth_projection_parameter parameter
  ON parameter.projection_name = ready.target_projection AND parameter.coordinate_kind = output.coordinate_kind
WHERE ready.required_coordinate_count = ready.matched_required_coordinate_count
