// The library view: every skill left-joined with its current revision, its
// favourite mark, its publisher and its pack; a value is null when there is
// no matching row.
import { joinView, type Collection, type JoinView } from "../store";
import type { CloudRevisionRow, CloudSkillRow, FavoriteRow, LibraryRow, PackRow, PublisherRow } from "../rows";

export type LibraryView = JoinView<CloudSkillRow, LibraryRow>;

export interface LibrarySources {
  skills: Collection<CloudSkillRow>;
  revisions: Collection<CloudRevisionRow>;
  favorites: Collection<FavoriteRow>;
  publishers: Collection<PublisherRow>;
  packs: Collection<PackRow>;
}

const lookup = <T>(collection: Collection<T>, key: string | null | undefined) =>
  key === null || key === undefined ? undefined : collection.get(key);

export function libraryView(id: string, { skills, revisions, favorites, publishers, packs }: LibrarySources): LibraryView {
  return joinView<CloudSkillRow, LibraryRow>({
    id,
    primary: skills,
    joins: [
      { source: revisions, keyOf: (skill) => skill.current_revision_id ?? null },
      { source: favorites, keyOf: (skill) => skill.id },
      { source: publishers, keyOf: (skill) => skill.publisher_id ?? null },
      { source: packs, keyOf: (skill) => skill.pack_id ?? null },
    ],
    joinedFields: [
      "revision_version",
      "content_hash",
      "total_bytes",
      "publisher_name",
      "pack_name",
      "pack_publisher_id",
      "pack_sort_order",
      "pack_team_id",
      "favorite_skill_id",
    ],
    project(skill) {
      const revision = lookup(revisions, skill.current_revision_id);
      const publisher = lookup(publishers, skill.publisher_id);
      const pack = lookup(packs, skill.pack_id);
      // A copy with the joined fields set one by one: V8 builds a spread with added keys far slower.
      const row = Object.assign({}, skill) as LibraryRow;
      row.revision_version = revision?.version ?? null;
      row.content_hash = revision?.content_hash ?? null;
      row.total_bytes = revision?.total_bytes ?? null;
      row.publisher_name = publisher?.name ?? null;
      row.pack_name = pack?.name ?? null;
      row.pack_publisher_id = pack?.publisher_id ?? null;
      row.pack_sort_order = pack?.sort_order ?? null;
      row.pack_team_id = pack?.team_id ?? null;
      row.favorite_skill_id = favorites.has(skill.id) ? skill.id : null;
      return row;
    },
  });
}
