-- Tables for the tests of the database layer itself.
CREATE ROLE station LOGIN PASSWORD 'pa''ss;wo}rd= x';

CREATE TABLE "Items" (
  "Name" text NOT NULL DEFAULT '',
  "Note" text NOT NULL DEFAULT '',
  "Count" integer,
  "When" timestamp
);
INSERT INTO "Items" ("Name", "Note", "Count") VALUES ('a', 'first', 1), ('b', 'second', 2), ('b', 'third', 3);
GRANT ALL ON "Items" TO station;

CREATE PROCEDURE "Echo"("szIn" text, INOUT "szOut" text, INOUT "iMessage" text)
LANGUAGE plpgsql AS $$
BEGIN
  "szOut" := '<' || "szIn" || '>';
  "iMessage" := 'done';
END $$;
GRANT EXECUTE ON PROCEDURE "Echo" TO station;
