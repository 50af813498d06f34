-- A session by hand: the store is ready from the start (BEGIN numbers 1, then 2), values
-- of each kind are decoded, and every error shows its code, its name and its message.
BEGIN;
BEGIN;
CREATE TABLE people (id INT IDENTITY, name VARCHAR, height DOUBLE, weight FLOAT, active BOOL, born TIMESTAMP);
INSERT INTO people (name, height, weight, active, born) VALUES ('Ada', 1.65, 61.5, 1, 0), ('Blaise', 1.8, 80.25, 0, 86400000000);
INSERT INTO people (name, height, weight, active) VALUES ('a name longer than twenty-two bytes', 117293.71428571429, 0.1, NULL);
SELECT * FROM people;
SELECT name FROM people WHERE name < 'B';
UPDATE people SET height = height * 2 WHERE active = 1;
SELECT id, height FROM people WHERE id = 1;
DELETE FROM people WHERE name >= 'a';
SELECT COUNT(*) FROM people;
SELECT * FROM nowhere;
SELECT 1e999 FROM people;
CREATE TABLE ét (a INT);
SELECT * FROM people LEFT JOIN people ON people.id = people.id;
INSERT INTO people (id) VALUES (5);
COMMIT;
