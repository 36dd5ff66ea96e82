// The library views in the shell's content area and the toolbar's count text.
// Each view's data comes from `libraryContent`; this file only draws it.
import { Breadcrumbs, Button, PlainButton } from "../../ui";
import { PublisherArt } from "../art";
import { useDerived, useShellState, useShellStore } from "../shell/useShell";
import { libraryContent, type EmptyState } from "./content";
import { DownloadAll, SkillList } from "./SkillList";
import { SkillTable } from "./SkillTable";
import { countText } from "./texts";
import "./library.css";

function useContent() {
  const state = useShellState();
  const derived = useDerived();
  return libraryContent(state, derived);
}

export function LibraryCountText() {
  const content = useContent();
  return content.count === "" ? null : <span>{content.count}</span>;
}

function Empty({ empty }: { empty: EmptyState }) {
  const store = useShellStore();
  const state = useShellState();
  const derived = useDerived();
  return (
    <div className="qm-empty-state">
      {empty.title && <h2>{empty.title}</h2>}
      <p>{empty.text}</p>
      {empty.scan && (
        <Button
          icon="scan"
          pending={state.scanning}
          isDisabled={state.busy || !derived.foldersConfirmed}
          onPress={() => void store.scanInventory()}
        >
          Scan agent folders
        </Button>
      )}
    </div>
  );
}

export function LibraryViewContent() {
  const store = useShellStore();
  const content = useContent();
  switch (content.kind) {
    case "none":
      return null;
    case "empty":
      return <Empty empty={content.empty} />;
    case "skills":
      return <SkillTable skills={content.skills} placed={content.placed} />;
    case "publishers":
      return (
        <ul className="qm-tile-grid" aria-label="Publishers">
          {content.tiles.map(({ publisher, skills }) => (
            <li key={publisher.id}>
              <PlainButton
                className="qm-tile"
                onPress={() => store.navigate({ view: "publishers", publisherId: publisher.id })}
              >
                <PublisherArt name={publisher.displayName} size="full" />
                <span className="qm-tile-name" dir="auto">
                  {publisher.displayName}
                </span>
                <span className="qm-tile-detail">{countText(skills, "skill")}</span>
              </PlainButton>
            </li>
          ))}
        </ul>
      );
    case "packs":
      return (
        <table className="qm-pack-table" aria-label="Packs">
          <thead>
            <tr>
              <th scope="col">Pack</th>
              <th scope="col">Publisher</th>
              <th scope="col">Skills</th>
            </tr>
          </thead>
          <tbody>
            {content.rows.map(({ pack, publisherName, skills }) => (
              <tr key={pack.id}>
                <td>
                  <PublisherArt name={pack.displayName} size="small" />
                  <PlainButton className="qm-inline-link" onPress={() => store.navigate({ view: "packs", packId: pack.id })}>
                    <span dir="auto">{pack.displayName}</span>
                  </PlainButton>
                </td>
                <td dir="auto">{publisherName}</td>
                <td>
                  <span className="qm-badge">{countText(skills, "skill")}</span>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      );
    case "publisher":
      return (
        <section className="qm-library-page">
          <Breadcrumbs
            items={[
              { id: "publishers", label: "Publishers" },
              { id: "here", label: content.name },
            ]}
            onAction={(id) => id === "publishers" && store.navigate({ view: "publishers" })}
          />
          {content.publisher && (
            <header className="qm-page-header">
              <PublisherArt name={content.publisher.displayName} size="medium" />
              <div>
                <h2 dir="auto">{content.name}</h2>
                <p>{content.detail}</p>
              </div>
              <DownloadAll skills={content.listed} />
            </header>
          )}
          {content.empty ? (
            <p className="qm-empty-line">{content.empty.text}</p>
          ) : (
            content.groups.map((group) => (
              <section key={group.pack?.id ?? "singles"} className="qm-pack-group">
                <h3>
                  {group.pack ? (
                    <PlainButton className="qm-inline-link" onPress={() => store.navigate({ view: "packs", packId: group.pack!.id })}>
                      <span dir="auto">{group.pack.displayName}</span>
                    </PlainButton>
                  ) : (
                    "Singles"
                  )}{" "}
                  <span className="qm-group-count">{countText(group.skills.length, "skill")}</span>
                </h3>
                <SkillList skills={group.skills} />
              </section>
            ))
          )}
        </section>
      );
    case "pack":
      return (
        <section className="qm-library-page">
          <Breadcrumbs
            items={[
              { id: "packs", label: "Packs" },
              { id: "here", label: content.name },
            ]}
            onAction={(id) => id === "packs" && store.navigate({ view: "packs" })}
          />
          {content.pack && (
            <>
              <header className="qm-page-header">
                <PublisherArt name={content.pack.displayName} size="medium" />
                <div>
                  <h2 dir="auto">{content.name}</h2>
                  <p>
                    {content.publisher && (
                      <>
                        <PlainButton className="qm-inline-link"
                          onPress={() => store.navigate({ view: "publishers", publisherId: content.publisher!.id })}
                        >
                          <span dir="auto">{content.publisher.displayName}</span>
                        </PlainButton>
                        {" · "}
                      </>
                    )}
                    {content.detail}
                  </p>
                </div>
                <DownloadAll skills={content.skills} />
              </header>
              {content.pack.description && <p className="qm-pack-description" dir="auto">{content.pack.description}</p>}
            </>
          )}
          {content.empty ? <p className="qm-empty-line">{content.empty.text}</p> : <SkillList skills={content.skills} />}
        </section>
      );
  }
}
