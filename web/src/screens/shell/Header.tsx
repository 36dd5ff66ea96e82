// The main column's header: the view title, the organization picker where it
// applies, and the view's actions on the right.
import { Button, Select } from "../../ui";
import { organizationPicker } from "./derived";
import { slots } from "./slots";
import { viewTitles } from "./state";
import { useDerived, useShellState, useShellStore } from "./useShell";

export const viewTitleId = "qm-view-title";

export function Header() {
  const store = useShellStore();
  const state = useShellState();
  const derived = useDerived();
  const picker = organizationPicker(state);
  const review = state.route.view === "review";

  return (
    <header className="qm-header">
      <h1 id={viewTitleId} className="qm-view-title">
        {viewTitles[state.route.view]}
      </h1>
      {picker && (
        <Select
          label={picker.label}
          hideLabel
          options={picker.options}
          value={picker.selected}
          onChange={(id) => store.pickOrganization(id)}
          className="qm-org-picker"
        />
      )}
      <div className="qm-header-actions">
        {review ? (
          <>
            {derived.updateCount > 0 && (
              <Button
                variant="primary"
                size="sm"
                icon="arrow-up-circle"
                isDisabled={state.busy || !derived.libraryReady}
                onPress={() => store.callbacks.updateCloudSkills("all")}
              >
                Update all
              </Button>
            )}
            {state.reviewItems.length > 0 && (
              <Button size="sm" icon="refresh" onPress={() => void store.openReview()}>
                Refresh
              </Button>
            )}
          </>
        ) : (
          <slots.AddSkillMenu isDisabled={state.busy || !derived.libraryReady} />
        )}
      </div>
    </header>
  );
}
