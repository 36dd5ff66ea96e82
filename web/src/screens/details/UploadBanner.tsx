// The upload banner under the notices: a pending upload, a failed one with
// "Retry", or a name taken in the cloud with a form for another name. The
// panel keys it by skill, so the field starts empty for every other skill.
import { useState } from "react";
import type { SkillSummary } from "../../records";
import { Button, Spinner, TextField } from "../../ui";
import { useShellState, useShellStore } from "../shell/useShell";
import { cloudNameOf, isValidCloudName } from "./model";

export function UploadBanner({ skill, localId }: { skill: SkillSummary; localId: string | null }) {
  const store = useShellStore();
  const { uploadBusy } = useShellState();
  const [name, setName] = useState("");
  switch (skill.uploadStatus) {
    case "pending":
      return (
        <p className="qm-details-line qm-tone-info">
          <Spinner /> Uploading to your cloud library…
        </p>
      );
    case "failed":
      return (
        <div className="qm-details-line qm-tone-danger">
          <span>Not uploaded · This skill is saved on this computer but is not in your cloud library yet.</span>
          <Button size="sm" isDisabled={uploadBusy} onPress={() => store.callbacks.retryUploads()}>
            Retry
          </Button>
        </div>
      );
    case "conflict": {
      const valid = isValidCloudName(name);
      return (
        <div className="qm-details-line qm-tone-warning qm-upload-conflict">
          <span>
            Name taken in cloud · Another skill in this organization already uses this name. Choose a different one to
            upload it.
          </span>
          <form
            className="qm-upload-form"
            onSubmit={(event) => {
              event.preventDefault();
              if (valid && !uploadBusy && localId !== null) void store.callbacks.setCloudUploadSlug(localId, name);
            }}
          >
            <TextField label="New cloud name" value={name} onChange={(text) => setName(cloudNameOf(text))} placeholder="my-skill-name" />
            <Button type="submit" size="sm" variant="primary" isDisabled={uploadBusy || !valid || localId === null}>
              {`Upload as /${name === "" ? "…" : name}`}
            </Button>
          </form>
        </div>
      );
    }
    default:
      return null;
  }
}
